// pictures.h - every piece of artwork of the project, by the area that uses it.
#pragma once

#include <vector>

#include "picture.h"

namespace artgen {

// The installer's program icon (installer/art/).
std::vector<Picture> InstallerPictures();

// All pictures, in a fixed order.
std::vector<Picture> AllPictures();

}  // namespace artgen
