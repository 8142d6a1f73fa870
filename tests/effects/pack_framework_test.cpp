// What the eleven effects share: the pack lock's life, parameter access of the canceller and
// the binaural effect, latency.
#include <gtest/gtest.h>

#include "effects/binaural.h"
#include "effects/canceller.h"
#include "effects/pack.h"
#include "tests/support/fx_host.h"

namespace {

// ClassInit and ClassExit hooks are optional, so null ones are skipped; every entry is initialised
// before any entry is exited.
TEST(PackLock, CreatedByTheFirstClassInitAndDeletedByItsClassExit) {
    EffectInterface** list = tuvo::InterfaceList();
    ASSERT_EQ(list[0]->id, tuvo::kCancellerId);
    // Checked before any ClassInit runs, so a lock left over from an earlier test in the same
    // process fails here.
    EXPECT_FALSE(tuvo::PackLockExists());
    for (EffectInterface** it = list; *it; ++it)
        if ((*it)->ClassInit) (*it)->ClassInit(0, 0);
    EXPECT_TRUE(tuvo::PackLockExists());
    {
        // Both guards are taken on the same thread, so if the inner one blocked, the test would
        // hang here instead of failing.
        tuvo::PackLockGuard outer;  // the lock is re-entrant, as a critical section is
        tuvo::PackLockGuard inner;
    }
    for (EffectInterface** it = list; *it; ++it)
        if ((*it)->ClassExit) (*it)->ClassExit(0, 0);
    EXPECT_FALSE(tuvo::PackLockExists());
    // Index kInterfaceCount must hold the null terminator that the loops above stop at.
    EXPECT_EQ(list[tuvo::kInterfaceCount], nullptr);
}

TEST(PackParams, CancellerStoresWithoutFlagOrEqualityCheck) {
    fxtest::Node node(&tuvo::g_canceller_interface, MODE_STEREO);
    auto* n = node.as<tuvo::CancellerNode>();
    EXPECT_EQ(node.Set(0, 30.0f), FX_OK);
    EXPECT_EQ(node.Set(0, 30.0f), FX_OK);  // the same value again is simply stored
    EXPECT_EQ(n->params[0], 30.0f);
    // Index 2 is the last of the three parameters, so 3 is the first index that both Set and Get
    // must reject.
    EXPECT_EQ(node.Set(2, 1.0f), FX_OK);
    EXPECT_EQ(node.Set(3, 1.0f), FX_ERR_BAD_PARAM);
    float v = 0;
    uint32_t kind = 0;
    EXPECT_EQ(node.Get(0, &v, &kind), FX_OK);
    EXPECT_EQ(v, 30.0f);
    // Get also reports the kind, 3, which is the value the parameter tables below carry.
    EXPECT_EQ(kind, 3u);
    EXPECT_EQ(node.Get(3, &v, &kind), FX_ERR_BAD_PARAM);
}

TEST(PackParams, BinauralRefusesAnEqualValueAndKeepsItsFlag) {
    fxtest::Node node(&tuvo::g_binaural_interface, MODE_MONO_TO_STEREO);
    auto* n = node.as<tuvo::BinauralNode>();
    EXPECT_EQ(node.Set(0, 0.0f), FX_ERR_BAD_PARAM);  // equals the stored azimuth
    EXPECT_EQ(n->changed, 0u);
    EXPECT_EQ(node.Set(0, -30.0f), FX_OK);
    EXPECT_EQ(n->changed, 1u);
    EXPECT_EQ(n->params[0], -30.0f);
    // The flag is cleared by hand so that the repeated Set below shows a refused value leaves it
    // at 0, not merely unchanged from 1.
    n->changed = 0;
    EXPECT_EQ(node.Set(0, -30.0f), FX_ERR_BAD_PARAM);
    EXPECT_EQ(n->changed, 0u);
    EXPECT_EQ(node.Set(3, 1.0f), FX_ERR_BAD_PARAM);
    float v = 0;
    uint32_t kind = 0;
    EXPECT_EQ(node.Get(0, &v, &kind), FX_OK);
    EXPECT_EQ(v, -30.0f);
    EXPECT_EQ(kind, 3u);
}

TEST(PackParams, CancellerAndBinauralTables) {
    struct Case {
        const EffectInterface* iface;
        uint32_t index;
        const char* name;
        float def, lo, hi;
    };
    const Case cases[] = {
        {&tuvo::g_canceller_interface, 0, "Speaker Angle", 20, 10, 40},
        {&tuvo::g_canceller_interface, 1, "Equalization", 0, 0, 2},
        {&tuvo::g_canceller_interface, 2, "Quality", 0, 0, 1},
        {&tuvo::g_binaural_interface, 0, "Azimuth", 0, -180, 180},
        {&tuvo::g_binaural_interface, 1, "Elevation", 0, -40, 90},
        {&tuvo::g_binaural_interface, 2, "FIR Length", 32, 8, 64},
    };
    for (const Case& c : cases) {
        const ParamInfo& p = c.iface->params[c.index];
        SCOPED_TRACE(c.name);
        // Both interfaces publish exactly three parameters, each linear with kind 3; only the
        // name, default and range differ per row.
        EXPECT_EQ(c.iface->param_count, 3u);
        EXPECT_STREQ(p.name, c.name);
        EXPECT_EQ(p.default_value, c.def);
        EXPECT_EQ(p.minimum, c.lo);
        EXPECT_EQ(p.maximum, c.hi);
        EXPECT_EQ(p.one, 1u);
        EXPECT_EQ(p.scale, FX_SCALE_LINEAR);
        EXPECT_EQ(p.kind, 3u);
    }
    // Nodes are cast to these structs with as<>, so the node size each interface reports must
    // match them.
    EXPECT_EQ(tuvo::g_canceller_interface.node_size, sizeof(tuvo::CancellerNode));
    EXPECT_EQ(tuvo::g_binaural_interface.node_size, sizeof(tuvo::BinauralNode));
}

TEST(PackParams, EveryInterfaceReportsNoLatency) {
    for (EffectInterface** it = tuvo::InterfaceList(); *it; ++it) {
        fxtest::Node node(*it, (*it)->default_mode);
        // Seeded with 123 so that a GetLatency which returns FX_OK without writing its output
        // fails the zero check.
        uint32_t ms = 123;
        ASSERT_NE((*it)->GetLatency, nullptr);
        EXPECT_EQ((*it)->GetLatency(node.get(), &ms), FX_OK);
        EXPECT_EQ(ms, 0u) << (*it)->name;
    }
}

TEST(PackParams, NotOpenCancellerAndBinauralAnswerNotReady) {
    for (EffectInterface* iface : {&tuvo::g_canceller_interface, &tuvo::g_binaural_interface}) {
        SCOPED_TRACE(iface->name);
        fxtest::StackPreset preset(44100, 64);
        fxtest::Node node(iface, iface->default_mode);
        // The node is created but never opened, so Close, Start and Process must all answer
        // FX_ERR_NOT_READY even with a valid 44100 Hz, 64-frame preset.
        preset.SetFrames(64);
        EXPECT_EQ(node.Close(preset.get()), FX_ERR_NOT_READY);
        EXPECT_EQ(node.Start(preset.get()), FX_ERR_NOT_READY);
        EXPECT_EQ(node.Process(preset.get()), FX_ERR_NOT_READY);
    }
}

}  // namespace
