// A library with a resource table of its own, for the platform tests.
#include <cstdint>

#include "platform/platform.h"

#ifdef _WIN32
#define RESOURCE_LIB_EXPORT __attribute__((dllexport))
#else
#define RESOURCE_LIB_EXPORT __attribute__((visibility("default")))
#endif

extern "C" RESOURCE_LIB_EXPORT bool ResourceLibFind(const char* type, const char* name,
                                                    const void** data, uint32_t* size) {
    return platform::FindModuleResource(nullptr, type, name, data, size);
}
