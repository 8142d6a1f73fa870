// pictures.h - every piece of artwork of the project, by the area that uses it.
#pragma once

#include <vector>

#include "picture.h"

namespace artgen {

// The configuration sheet's logo and loudspeaker set-ups (setup_pictures.cpp).
std::vector<Picture> SetupPictures();

// All pictures, in a fixed order.
std::vector<Picture> AllPictures();

// The plug-in window's head, speaker and tray icon.
std::vector<Picture> UiPictures();
// The effect pack's logo (tools/artgen/effects_pictures.cpp).
std::vector<Picture> EffectsPictures();

}  // namespace artgen
