// The records shared by engine and effect libraries. On 32-bit builds the exact offsets are
// proven at compile time; here, on 64-bit, each record must keep the documented field order
// with natural alignment and no field overlapping the next, so that a node size is simply the
// sizeof of its struct.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "engine/effect_interface.h"

extern "C" {
// Declared with C linkage so these calls reach the functions compiled as C. Comparing their
// answers with what C++ computes catches any header construct that lays out or behaves differently
// in the two languages.
uint32_t HeaderCheckPresetSize(void);
uint32_t HeaderCheckNodeHeaderSize(void);
const char* HeaderCheckStatusName(uint32_t status);
}

namespace {

// One field as the compiler measured it, in the form ExpectPackedInOrder consumes; name is only
// used to label failures.
struct Field {
    const char* name;
    size_t offset;
    size_t size;
    size_t align;
};

// #f turns the member name into the failure label. sizeof(T::f) is legal on a non-static member
// without an object, and decltype(T::f) yields the declared member type for alignof.
#define FIELD(T, f)                                               \
    Field {                                                       \
#f, offsetof(T, f), sizeof(T::f), alignof(decltype(T::f)) \
    }

// Each field starts where the previous one ends, rounded up to its own alignment, and the
// record ends at the last field rounded up to the record's alignment.
void ExpectPackedInOrder(const std::vector<Field>& fields, size_t record_size, size_t record_align,
                         bool packed = false) {
    // Running end of the previous field, starting from offset zero.
    size_t expected = 0;
    for (const Field& f : fields) {
        // Round up to the field's own alignment, e.g. expected 6 and a 4-aligned field gives (6 +
        // 3) / 4 * 4 = 8. Packed records skip this, so each field must begin exactly where the
        // last one ended.
        if (!packed) expected = (expected + f.align - 1) / f.align * f.align;
        EXPECT_EQ(f.offset, expected) << "field " << f.name;
        // Continue from the measured offset, not the expected one, so a single misplaced field
        // fails alone instead of making every later field fail too.
        expected = f.offset + f.size;
    }
    // Trailing padding: the last field's end rounded to the record alignment, e.g. an end of 404
    // with alignment 8 must give a size of 408.
    if (!packed) expected = (expected + record_align - 1) / record_align * record_align;
    EXPECT_EQ(record_size, expected);
}

TEST(Layout, SampleFormatIsPacked18Bytes) {
    // Record alignment 1 together with packed = true means no padding is allowed anywhere,
    // including at the end.
    ExpectPackedInOrder(
        {FIELD(SampleFormat, format_tag), FIELD(SampleFormat, channels), FIELD(SampleFormat, rate),
         FIELD(SampleFormat, bytes_per_second), FIELD(SampleFormat, block_align),
         FIELD(SampleFormat, bits), FIELD(SampleFormat, extra_size)},
        sizeof(SampleFormat), 1, true);
    // The helper only proves the fields are contiguous; this literal pins the total byte count as
    // well.
    EXPECT_EQ(sizeof(SampleFormat), 18u);
}

TEST(Layout, PluginInfoHasNoPointersAndKeepsItsOffsets) {
    ExpectPackedInOrder(
        {FIELD(PluginInfo, common_size), FIELD(PluginInfo, name), FIELD(PluginInfo, author),
         FIELD(PluginInfo, date), FIELD(PluginInfo, version), FIELD(PluginInfo, library_word),
         FIELD(PluginInfo, guid)},
        sizeof(PluginInfo), alignof(PluginInfo));
    // Literal offsets that are the same on 32-bit and 64-bit builds, which holds only while no
    // field in the record is pointer-sized.
    EXPECT_EQ(offsetof(PluginInfo, library_word), 388u);
    EXPECT_EQ(sizeof(PluginInfo), 408u);
}

TEST(Layout, ParamInfoOrder) {
    ExpectPackedInOrder({FIELD(ParamInfo, name), FIELD(ParamInfo, default_value),
                         FIELD(ParamInfo, minimum), FIELD(ParamInfo, maximum),
                         FIELD(ParamInfo, one), FIELD(ParamInfo, scale), FIELD(ParamInfo, kind)},
                        sizeof(ParamInfo), alignof(ParamInfo));
}

TEST(Layout, EffectInterfaceSlotsThenDescriptor) {
    // The unusedN slots are listed so that gaps in the operation numbering still occupy a
    // pointer-sized place between the named slots.
    ExpectPackedInOrder({FIELD(EffectInterface, Open),        FIELD(EffectInterface, Close),
                         FIELD(EffectInterface, GetLatency),  FIELD(EffectInterface, unused3),
                         FIELD(EffectInterface, Process),     FIELD(EffectInterface, Start),
                         FIELD(EffectInterface, GetParam),    FIELD(EffectInterface, SetParam),
                         FIELD(EffectInterface, unused8),     FIELD(EffectInterface, ClassInit),
                         FIELD(EffectInterface, ClassExit),   FIELD(EffectInterface, About),
                         FIELD(EffectInterface, unused14),    FIELD(EffectInterface, node_size),
                         FIELD(EffectInterface, modes),       FIELD(EffectInterface, default_mode),
                         FIELD(EffectInterface, reserved84),  FIELD(EffectInterface, library_word),
                         FIELD(EffectInterface, page_proc),   FIELD(EffectInterface, page_template),
                         FIELD(EffectInterface, param_count), FIELD(EffectInterface, params),
                         FIELD(EffectInterface, module),      FIELD(EffectInterface, help_file),
                         FIELD(EffectInterface, name),        FIELD(EffectInterface, id)},
                        sizeof(EffectInterface), alignof(EffectInterface));
    // Eighteen pointer-sized operation slots come first.
    EXPECT_EQ(offsetof(EffectInterface, node_size), FX_SLOT_COUNT * sizeof(void*));
    // Each named slot sits at its FX_SLOT_ index times the pointer size, so the slot constants and
    // the member order must be changed together.
    EXPECT_EQ(offsetof(EffectInterface, About), FX_SLOT_ABOUT * sizeof(void*));
    EXPECT_EQ(offsetof(EffectInterface, SetParam), FX_SLOT_SET_PARAM * sizeof(void*));
    EXPECT_EQ(offsetof(EffectInterface, ClassInit), FX_SLOT_CLASS_INIT * sizeof(void*));
}

TEST(Layout, EffectNodeHeader) {
    ExpectPackedInOrder(
        {FIELD(EffectNode, reserved0), FIELD(EffectNode, line_value2),
         FIELD(EffectNode, line_value4), FIELD(EffectNode, mode), FIELD(EffectNode, frames_hint),
         FIELD(EffectNode, reserved20), FIELD(EffectNode, iface), FIELD(EffectNode, next)},
        sizeof(EffectNode), alignof(EffectNode));
    // The C unit's sizeof must match the C++ one, because the node size an engine relies on is
    // that sizeof.
    EXPECT_EQ(HeaderCheckNodeHeaderSize(), sizeof(EffectNode));
}

TEST(Layout, ControlSlotAndPreset) {
    ExpectPackedInOrder(
        {FIELD(ControlSlot, flags), FIELD(ControlSlot, iface_id), FIELD(ControlSlot, occurrence),
         FIELD(ControlSlot, param_index), FIELD(ControlSlot, name), FIELD(ControlSlot, minimum),
         FIELD(ControlSlot, maximum), FIELD(ControlSlot, initial), FIELD(ControlSlot, node),
         FIELD(ControlSlot, reserved64)},
        sizeof(ControlSlot), alignof(ControlSlot));
    ExpectPackedInOrder(
        {FIELD(Preset, flags),         FIELD(Preset, description),  FIELD(Preset, block_ms),
         FIELD(Preset, in_left),       FIELD(Preset, in_right),     FIELD(Preset, out_left),
         FIELD(Preset, out_right),     FIELD(Preset, buffers),      FIELD(Preset, exchange),
         FIELD(Preset, block_frames),  FIELD(Preset, frames),       FIELD(Preset, stream_count),
         FIELD(Preset, buffer_frames), FIELD(Preset, tail_left),    FIELD(Preset, engine_state),
         FIELD(Preset, reserved132),   FIELD(Preset, controls),     FIELD(Preset, chain),
         FIELD(Preset, output_format), FIELD(Preset, input_format), FIELD(Preset, next)},
        sizeof(Preset), alignof(Preset));
    // Same cross-language size check for Preset, via the C unit.
    EXPECT_EQ(HeaderCheckPresetSize(), sizeof(Preset));
    // The fields before the first pointer keep their 32-bit offsets on every build.
    EXPECT_EQ(offsetof(Preset, description), 4u);
    // These literals hold on both widths only while no pointer-sized field precedes block_ms.
    EXPECT_EQ(offsetof(Preset, block_ms), 68u);
}

TEST(StatusCodes, NumbersAndNames) {
    struct Case {
        FxStatus status;
        uint32_t value;
        const char* name;
    };
    // Each entry pairs an enumerator with the number it must have and the name FxStatusName must
    // return for it.
    const Case cases[] = {
        {FX_OK, 0, "FX_OK"},
        {FX_ERR_NOMEM, 1, "FX_ERR_NOMEM"},
        {FX_ERR_EMPTY_CHAIN, 6, "FX_ERR_EMPTY_CHAIN"},
        {FX_ERR_NO_INTERFACE, 7, "FX_ERR_NO_INTERFACE"},
        {FX_ERR_NOT_FOUND, 10, "FX_ERR_NOT_FOUND"},
        {FX_ERR_BAD_PARAM, 11, "FX_ERR_BAD_PARAM"},
        {FX_ERR_NO_PRESETS, 12, "FX_ERR_NO_PRESETS"},
        {FX_ERR_NO_SUCH_PRESET, 13, "FX_ERR_NO_SUCH_PRESET"},
        {FX_ERR_NO_TARGET, 14, "FX_ERR_NO_TARGET"},
        {FX_ERR_NOT_READY, 15, "FX_ERR_NOT_READY"},
        {FX_ERR_FLUSHED, 16, "FX_ERR_FLUSHED"},
        {FX_ERR_NO_LIBRARY, 17, "FX_ERR_NO_LIBRARY"},
        {FX_ERR_NO_CONTROL, 18, "FX_ERR_NO_CONTROL"},
    };
    for (const Case& c : cases) {
        // Pins the numeric value, since status numbers are what crosses between engine and effect
        // library.
        EXPECT_EQ(c.status, c.value);
        EXPECT_STREQ(FxStatusName(c.status), c.name);
        // The same lookup compiled as C must return the same name.
        EXPECT_STREQ(HeaderCheckStatusName(c.status), c.name);
    }
    // 2 is not a status in the table, and such a value yields "FX_UNKNOWN" rather than a null
    // pointer or an empty string.
    EXPECT_STREQ(FxStatusName(2), "FX_UNKNOWN");
}

TEST(ModeBits, Values) {
    // Mode bits sit in the low bits and preset state flags in the top bits, so both sets of values
    // are pinned here as exact masks.
    EXPECT_EQ(MODE_MONO, 0x1u);
    EXPECT_EQ(MODE_MONO_TO_STEREO, 0x2u);
    EXPECT_EQ(MODE_STEREO, 0x8u);
    EXPECT_EQ(PRESET_FLUSHING, 0x10000000u);
    EXPECT_EQ(PRESET_STARTED, 0x20000000u);
    EXPECT_EQ(PRESET_STREAMING, 0x80000000u);
}

}  // namespace
