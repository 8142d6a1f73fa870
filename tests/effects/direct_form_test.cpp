// The direct-form section: its response, that Reset clears the history and keeps the
// coefficients, and the orders it refuses.
#include "effects/direct_form.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Feeds a unit impulse (1 on the first call, 0 after) and collects n outputs. The section keeps
// its state between calls, so a second call continues from the first unless Reset runs in between.
template <typename Section>
std::vector<double> Impulse(Section& f, int n) {
    std::vector<double> y;
    y.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) y.push_back(f.Step(i == 0 ? 1 : 0));
    return y;
}

TEST(DirectForm, ImpulseResponses) {
    // One pole at 0.5: 1, 0.5, 0.25, ...; and a three-tap average with no feedback.
    const double pole_b[] = {1.0, 0.0}, pole_a[] = {1.0, -0.5};
    // With a = {1, 0, 0} nothing is fed back, so the output is b itself (1, 2, 1) and then zeros
    // once the two-sample history has passed.
    const float fir_b[] = {1.0f, 2.0f, 1.0f}, fir_a[] = {1.0f, 0.0f, 0.0f};
    tuvo::DirectFormSection<double, 4> pole;
    // The capacity of 2 equals the designed order, so an order at the limit is accepted.
    tuvo::DirectFormSection<float, 2> fir;
    ASSERT_TRUE(pole.Design(1, pole_b, pole_a));
    ASSERT_TRUE(fir.Design(2, fir_b, fir_a));
    EXPECT_EQ(Impulse(pole, 5), (std::vector<double>{1.0, 0.5, 0.25, 0.125, 0.0625}));
    EXPECT_EQ(Impulse(fir, 5), (std::vector<double>{1.0, 2.0, 1.0, 0.0, 0.0}));
}

TEST(DirectForm, ResetClearsTheHistoryOnly) {
    const double b[] = {0.5, 0.25, 0.125}, a[] = {1.0, -0.3, 0.1};
    tuvo::DirectFormSection<double, 8> f;
    ASSERT_TRUE(f.Design(2, b, a));
    // Filtering runs before Reset, so the history is nonzero when Reset clears it.
    const std::vector<double> fresh = Impulse(f, 6);
    f.Reset();
    for (double w : f.w) EXPECT_EQ(w, 0.0);
    EXPECT_EQ(f.order, 2);
    EXPECT_EQ(f.b[1], 0.25);
    EXPECT_EQ(Impulse(f, 6), fresh);  // the same filter from silence again
}

TEST(DirectForm, RunIsStepOverAFloatBufferAndTinyValuesBecomeZero) {
    const double b[] = {1.0, 0.0}, a[] = {1.0, -0.9};
    tuvo::DirectFormSection<double, 1> stepped, run;
    ASSERT_TRUE(stepped.Design(1, b, a));
    ASSERT_TRUE(run.Design(1, b, a));
    std::vector<float> io = {1.0f, -2.0f, 0.5f, 0.0f};
    std::vector<float> expected;
    expected.reserve(io.size());
    // Each Step result is cast to float because Run writes back into a float buffer.
    for (float x : io) expected.push_back(static_cast<float>(stepped.Step(x)));
    run.Run(io.data(), static_cast<uint32_t>(io.size()));
    EXPECT_EQ(io, expected);
    // 1e-12 is below the 1e-10 threshold and is zeroed, while 1e-9 is above it and survives.
    run.w[0] = 1e-12;
    run.ClearTiny(1e-10);
    EXPECT_EQ(run.w[0], 0.0);
    run.w[0] = 1e-9;
    run.ClearTiny(1e-10);
    EXPECT_EQ(run.w[0], 1e-9);
}

TEST(DirectForm, OrdersBeyondTheSectionAreRefused) {
    const float c[] = {1, 1, 1, 1, 1, 1};
    tuvo::DirectFormSection<float, 4> f;
    ASSERT_TRUE(f.Design(4, c, c));
    // Order 5 exceeds the capacity of 4 and -1 is negative; each refused Design leaves the
    // accepted order 4 in place.
    EXPECT_FALSE(f.Design(5, c, c));
    EXPECT_FALSE(f.Design(-1, c, c));
    EXPECT_EQ(f.order, 4);  // unchanged
}

}  // namespace
