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

}  // namespace xtalk
