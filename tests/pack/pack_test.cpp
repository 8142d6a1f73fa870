// The built pack as a host sees it: exports, information record, interface list, parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/fx_host.h"

namespace {

// One row of expectations for an interface. node_size_32 is the node size for builds with 4-byte
// pointers, and class_init and class_exit say whether those entry points must be present.
struct Expected {
    uint32_t id;
    const char* name;
    uint32_t node_size_32;
    uint32_t modes;
    uint32_t default_mode;
    uint32_t page;
    uint32_t params;
    const char* help;
    bool class_init;
    bool class_exit;
};

// The list in its documented order.
const Expected kList[] = {
    {32100, "OV XCancel", 60, 0x8, 0x8, 103, 3, "tuvo1.hlp", true, true},
    {32101, "OV Binaural Synth", 68, 0x2, 0x2, 113, 3, "tuvo1.hlp", true, true},
    {32020, "OV EQ Parametric", 136, 0x9, 0x1, 117, 4, "tuvo.hlp", false, false},
    {32021, "OV EQ BandPass", 136, 0x9, 0x1, 120, 3, "tuvo.hlp", false, false},
    {32022, "OV EQ Notch", 136, 0x9, 0x1, 120, 3, "tuvo.hlp", false, false},
    {32023, "OV EQ Low Shelf", 108, 0x9, 0x1, 118, 3, "tuvo.hlp", false, false},
    {32024, "OV EQ High Shelf", 108, 0x9, 0x1, 118, 3, "tuvo.hlp", false, false},
    {32025, "OV EQ Low Pass 2", 136, 0x9, 0x1, 119, 2, "tuvo.hlp", false, false},
    {32026, "OV EQ High Pass 2", 136, 0x9, 0x1, 119, 2, "tuvo.hlp", false, false},
    {32027, "OV EQ Low Pass", 108, 0x9, 0x1, 119, 2, "tuvo.hlp", false, false},
    {32028, "OV EQ High Pass", 108, 0x9, 0x1, 119, 2, "tuvo.hlp", false, false},
};

// kList[i] is checked against interfaces()[i], so the count and the order must both match. For
// example, the first entry must be "OV XCancel" with id 32100.
TEST(Pack, ListsElevenInterfacesInOrder) {
    fxtest::EffectLibrary lib(TUVO_PATH);
    ASSERT_TRUE(lib.ok()) << lib.error();
    // ASSERT rather than EXPECT stops the test here, so the loop never indexes past either list.
    ASSERT_EQ(lib.interfaces().size(), std::size(kList));
    for (size_t i = 0; i < std::size(kList); ++i) {
        const EffectInterface* f = lib.interfaces()[i];
        const Expected& e = kList[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(f->id, e.id);
        EXPECT_STREQ(f->name, e.name);
        // The expected sizes hold only when pointers are 4 bytes wide, so other builds skip this
        // check.
        if (sizeof(void*) == 4) {
            EXPECT_EQ(f->node_size, e.node_size_32);
        }
        EXPECT_EQ(f->modes, e.modes);
        EXPECT_EQ(f->default_mode, e.default_mode);
        EXPECT_EQ(f->page_template, e.page);
        EXPECT_EQ(f->param_count, e.params);
        EXPECT_STREQ(f->help_file, e.help);
        // The reserved word and every unused slot must be zero or null, while each required entry
        // point must be set.
        EXPECT_EQ(f->reserved84, 0u);
        EXPECT_EQ(f->ClassInit != nullptr, e.class_init);
        EXPECT_EQ(f->ClassExit != nullptr, e.class_exit);
        EXPECT_NE(f->Open, nullptr);
        EXPECT_NE(f->Close, nullptr);
        EXPECT_NE(f->Process, nullptr);
        EXPECT_NE(f->Start, nullptr);
        EXPECT_NE(f->GetParam, nullptr);
        EXPECT_NE(f->SetParam, nullptr);
        EXPECT_NE(f->About, nullptr);
        EXPECT_EQ(f->unused3, nullptr);
        for (auto* slot : f->unused8) EXPECT_EQ(slot, nullptr);
        for (auto* slot : f->unused14) EXPECT_EQ(slot, nullptr);
        // Filled by the host at scan.
        EXPECT_EQ(f->library_word, 1u);
        EXPECT_EQ(f->module, lib.module());
    }
}

TEST(Pack, InformationRecord) {
    fxtest::EffectLibrary lib(TUVO_PATH);
    ASSERT_TRUE(lib.ok()) << lib.error();
    const PluginInfo* info = lib.info();
    ASSERT_NE(info, nullptr);
    // The record's declared size, its strings and its library word are checked exactly, while the
    // author only has to be non-empty.
    EXPECT_EQ(info->common_size, 184u);
    EXPECT_STREQ(info->name, "Orvane 3D Plug Pack");
    EXPECT_STREQ(info->date, "May 18 1999");
    EXPECT_STREQ(info->version, "Version 1.0");
    EXPECT_GT(std::strlen(info->author), 0u);
    EXPECT_EQ(info->library_word, 1u);
}

}  // namespace
