// pictures.cpp - the list of artwork areas. Each area draws its pictures in a file of its own
// (<area>_pictures.cpp) and is listed here once.
#include "pictures.h"

namespace artgen {

std::vector<Picture> AllPictures() {
    std::vector<Picture> all;
    auto add = [&all](std::vector<Picture> pictures) {
        for (Picture& p : pictures) all.push_back(std::move(p));
    };
    add(UiPictures());
    add(SetupPictures());
    add(EffectsPictures());
    add(InstallerPictures());
    return all;
}

}  // namespace artgen
