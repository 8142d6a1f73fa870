// resources.h - the table of resources embedded into a module at build time (Linux build).
//
// The build generates one table per module (cmake/EmbedResources.cmake); FindModuleResource
// looks resources up in the table of the module it is linked into. The Windows build uses the
// resource compiler instead and does not need this header.
#pragma once

#include <cstdint>

namespace platform {

struct EmbeddedResource {
    const char* type;           // "DATA", "#300"
    const char* name;           // "TUVO", "#101"
    const unsigned char* data;  // the bytes
    uint32_t size;              // their count
};

}  // namespace platform

// Defined by the generated table of a module with resources; absent (null) elsewhere. The
// symbols are hidden, so each module sees its own table.
extern "C" {
extern const platform::EmbeddedResource halvora_embedded_resources[]
    __attribute__((weak, visibility("hidden")));
extern const uint32_t halvora_embedded_resource_count __attribute__((weak, visibility("hidden")));
}
