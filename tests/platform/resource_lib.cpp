// A library with a resource table of its own, for the platform tests.
#include <cstdint>

#include "platform/platform.h"

extern "C" __attribute__((visibility("default"))) bool ResourceLibFind(const char* type,
                                                                       const char* name,
                                                                       const void** data,
                                                                       uint32_t* size) {
    return platform::FindModuleResource(nullptr, type, name, data, size);
}
