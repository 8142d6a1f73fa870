/* The interface header as a C effect library sees it. */
#include "engine/effect_interface.h"

/* Referenced by the C++ test so that this unit is linked and not just compiled. */
uint32_t HeaderCheckPresetSize(void) {
    return (uint32_t)sizeof(Preset);
}
uint32_t HeaderCheckNodeHeaderSize(void) {
    return (uint32_t)sizeof(EffectNode);
}
const char* HeaderCheckStatusName(uint32_t status) {
    return FxStatusName(status);
}
