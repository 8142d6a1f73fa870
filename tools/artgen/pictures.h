// pictures.h - every piece of artwork of the project, by the area that uses it.
#pragma once

#include <vector>

#include "picture.h"

namespace artgen {

// The plug-in window's head, speaker and tray icon (ui_pictures.cpp).
std::vector<Picture> UiPictures();

// The configuration sheet's logo and loudspeaker set-ups (setup_pictures.cpp).
std::vector<Picture> SetupPictures();

// The effect pack's logo (effects_pictures.cpp).
std::vector<Picture> EffectsPictures();

// The installer's program icon (installer_pictures.cpp).
std::vector<Picture> InstallerPictures();

// All pictures, in a fixed order.
std::vector<Picture> AllPictures();

}  // namespace artgen
