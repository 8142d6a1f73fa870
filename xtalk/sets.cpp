// sets.cpp - the sets a canceller is designed from (xtalk/sets.h).
#include "xtalk/sets.h"

#include <cstdio>
#include <span>

#include "platform/platform.h"

namespace xtalk {

SetPointer BuiltInSet(int rate, std::string* problem) {
    // 24 bytes hold the four letters, any int rate and the terminator.
    char info_name[24], block_name[24];
    std::snprintf(info_name, sizeof info_name, "INFO%d", rate);
    std::snprintf(block_name, sizeof block_name, "COEF%d", rate);
    const void* info = nullptr;
    const void* block = nullptr;
    uint32_t info_size = 0, block_size = 0;
    const platform::Module self = platform::SelfModule();
    // Both resources must be present, and either one missing gives the same message naming only
    // the rate. For example, 48000 looks up INFO48000 and COEF48000.
    if (!platform::FindModuleResource(self, "HRTF", info_name, &info, &info_size) ||
        !platform::FindModuleResource(self, "HRTF", block_name, &block, &block_size)) {
        char text[96];
        std::snprintf(text, sizeof text, "there is no built-in HRTF set for %d Hz", rate);
        *problem = text;
        return nullptr;
    }
    tuvo::HrtfError error{};
    // "memory" is the name given for errors; the two spans wrap the resource bytes without copying
    // them.
    SetPointer set(tuvo::HrtfSetLoad("memory", std::span(static_cast<const char*>(info), info_size),
                                     std::span(static_cast<const char*>(block), block_size), rate,
                                     &error));
    if (!set) {
        char text[512];
        tuvo::HrtfDescribeError(error, text, sizeof text);
        *problem = std::string("the built-in HRTF set cannot be read: ") + text;
    }
    return set;
}

SetPointer ChosenSet(int rate, const std::string& folder, std::string* problem) {
    // An empty folder means the built-in set, with its messages.
    if (folder.empty()) return BuiltInSet(rate, problem);
    tuvo::HrtfError error{};
    SetPointer set(tuvo::HrtfSetFromFolder(folder.c_str(), rate, &error));
    if (!set) {
        char text[512];
        tuvo::HrtfDescribeError(error, text, sizeof text);
        *problem = "the HRTF set in " + folder + " cannot be used: " + text;
    }
    return set;
}

}  // namespace xtalk
