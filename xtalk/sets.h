// sets.h - the HRTF sets a canceller can be designed from.
#pragma once

#include <memory>
#include <string>

#include "effects/hrtf.h"

namespace xtalk {

struct SetDeleter {
    void operator()(tuvo::HrtfSet* set) const { tuvo::HrtfSetFree(set); }
};
using SetPointer = std::unique_ptr<tuvo::HrtfSet, SetDeleter>;

// [setup] The built-in set of a rate from the resources of the program or module this code is
// linked into (type "HRTF", names INFO<rate> and COEF<rate>); null with a sentence in *problem
// when it has none for the rate or it cannot be read.
SetPointer BuiltInSet(int rate, std::string* problem);

// [setup] The set of a rate from the files of `folder` (a listener's own set, effects/hrtf.h), or
// the built-in one when `folder` is empty; null with a sentence in *problem naming the file and
// what is wrong with it.
SetPointer ChosenSet(int rate, const std::string& folder, std::string* problem);

}  // namespace xtalk
