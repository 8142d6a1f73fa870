// delay_line_test.cpp - the fractional delay line, case by case.
#include "effects/delay_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace tuvo {
namespace {

// Gives every Line to DelayFree when it leaves scope, so no test has to free a line itself;
// unique_ptr skips the deleter when it holds null.
struct LineDeleter {
    void operator()(DelayLine* line) const { DelayFree(line); }
};
using Line = std::unique_ptr<DelayLine, LineDeleter>;

// Wraps DelayCreate so each case gets an owning Line; most tests use the result without a null
// check, so a failed create shows up as a crash in that test.
Line Make(uint32_t kind, int32_t capacity, float delay) {
    return Line(DelayCreate(kind, capacity, delay));
}

// ---- creation and buffer size ---------------------------------------------------------------

struct SizeCase {
    // Kind and capacity go into DelayCreate; taps and size are what the line must report. Size is
    // the smallest power of two not below max(capacity, 1) + taps, e.g. Lagrange 61 + 4 = 65 gives
    // 128.
    uint32_t kind;
    int32_t capacity;
    int32_t taps;
    int32_t size;
};

TEST(DelayLine, BufferSizeIsSmallestPowerOfTwoNotBelowCapacityPlusTaps) {
    // A capacity below one counts as one, so 0 and -5 with one tap both give 1 + 1 = 2, and
    // Lagrange at 0 gives 1 + 4 = 5, hence 8. The rows with kinds 7 and 3 expect one tap, as NONE
    // has.
    const SizeCase cases[] = {
        {DELAY_INTERP_NONE, 35, 1, 64},     // 36 -> 64
        {DELAY_INTERP_NONE, 63, 1, 64},     // 64 -> 64
        {DELAY_INTERP_NONE, 64, 1, 128},    // 65 -> 128
        {DELAY_INTERP_LINEAR, 62, 2, 64},   // 64 -> 64
        {DELAY_INTERP_LINEAR, 63, 2, 128},  // 65 -> 128
        {DELAY_INTERP_LAGRANGE, 40, 4, 64},
        {DELAY_INTERP_LAGRANGE, 60, 4, 64},
        {DELAY_INTERP_LAGRANGE, 61, 4, 128},
        {DELAY_INTERP_NONE, 0, 1, 2},  // max(capacity, 1) + 1
        {DELAY_INTERP_NONE, -5, 1, 2},
        {DELAY_INTERP_LAGRANGE, 0, 4, 8},
        {7, 35, 1, 64},  // unknown kinds behave as NONE
        {3, 3, 1, 4},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " capacity " << c.capacity);
        // Delay 0 keeps the weights out of the way; only the buffer geometry and the starting
        // state are checked here.
        Line line = Make(c.kind, c.capacity, 0.0f);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->taps, c.taps);
        EXPECT_EQ(line->size, c.size);
        // Because size is a power of two, an index wraps with a bitwise and on mask, e.g. 64 & 63
        // = 0.
        EXPECT_EQ(line->mask, c.size - 1);
        EXPECT_EQ(line->write_index, 0);
        // A new line has no ramp running and ramp length 0, so a later DelaySetTarget jumps at
        // once unless a ramp length is set.
        EXPECT_EQ(line->ramp_length, 0);
        EXPECT_EQ(line->ramp_remaining, 0);
        EXPECT_EQ(line->increment, 0.0f);
        // The history starts as silence, so reads before the first writes return zeros.
        for (int32_t i = 0; i < line->size; ++i) EXPECT_EQ(line->buffer[i], 0.0f);
    }
}

TEST(DelayLine, FreeIgnoresNull) {
    // Passes if the call returns without crashing.
    DelayFree(nullptr);
}

// ---- coefficients ---------------------------------------------------------------------------

struct WeightCase {
    // Whole is the integer part of the delay and fraction the rest; c holds the expected weight of
    // each tap, with unused trailing entries left at zero.
    uint32_t kind;
    float delay;
    int32_t whole;
    float fraction;
    float c[4];
};

TEST(DelayLine, WeightsForDelay) {
    // Lagrange weights are the four cubic basis polynomials over nodes 0..3 evaluated at the
    // fraction, tap k reading k samples beyond whole; at f = 0.5 that gives 0.3125, 0.9375,
    // -0.3125, 0.0625. Linear gives 1 - f and f; NONE truncates 3.75 to 3 and keeps one weight of
    // 1.
    const WeightCase cases[] = {
        {DELAY_INTERP_LAGRANGE, 10.0f, 10, 0.0f, {1.0f, 0.0f, 0.0f, 0.0f}},
        {DELAY_INTERP_LAGRANGE, 10.5f, 10, 0.5f, {0.3125f, 0.9375f, -0.3125f, 0.0625f}},
        {DELAY_INTERP_LAGRANGE, 0.0f, 0, 0.0f, {1.0f, 0.0f, 0.0f, 0.0f}},
        {DELAY_INTERP_LAGRANGE, 3.5f, 3, 0.5f, {0.3125f, 0.9375f, -0.3125f, 0.0625f}},
        // f = 0.25: -(-0.75)(-1.75)(-2.75)/6, 0.25(-1.75)(-2.75)/2, -0.25(-0.75)(-2.75)/2,
        // 0.25(-0.75)(-1.75)/6
        {DELAY_INTERP_LAGRANGE, 4.25f, 4, 0.25f, {0.6015625f, 0.6015625f, -0.2578125f, 0.0546875f}},
        {DELAY_INTERP_LINEAR, 2.25f, 2, 0.25f, {0.75f, 0.25f, 0.0f, 0.0f}},
        {DELAY_INTERP_LINEAR, 7.0f, 7, 0.0f, {1.0f, 0.0f, 0.0f, 0.0f}},
        {DELAY_INTERP_LINEAR, 0.5f, 0, 0.5f, {0.5f, 0.5f, 0.0f, 0.0f}},
        {DELAY_INTERP_NONE, 3.75f, 3, 0.75f, {1.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const WeightCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " delay " << c.delay);
        Line line = Make(c.kind, 40, c.delay);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->delay, c.delay);
        EXPECT_EQ(line->whole, c.whole);
        EXPECT_EQ(line->fraction, c.fraction);
        float sum = 0.0f;
        // Only the line's own taps are compared and summed, so the trailing zeros of the linear
        // and NONE rows are not read.
        for (int32_t k = 0; k < line->taps; ++k) {
            EXPECT_FLOAT_EQ(line->coefficients[k], c.c[k]) << "tap " << k;
            sum += line->coefficients[k];
        }
        EXPECT_FLOAT_EQ(sum, 1.0f);
    }
}

TEST(DelayLine, LagrangeWeightsAlwaysSumToOne) {
    Line line = Make(DELAY_INTERP_LAGRANGE, 40, 0.0f);
    // Fractions 0.00 to 1.00 in steps of 0.01 starting at 5; the last step lands on 6.0, where the
    // fraction is 0 again. The 1e-6 tolerance absorbs float rounding in the four products.
    for (int i = 0; i <= 100; ++i) {
        DelaySetNow(line.get(), 5.0f + static_cast<float>(i) * 0.01f);
        const float* c = line->coefficients;
        EXPECT_NEAR(c[0] + c[1] + c[2] + c[3], 1.0f, 1e-6f) << "f " << line->fraction;
    }
}

// ---- signal behaviour -----------------------------------------------------------------------

// Runs x through DelayTick and returns the outputs.
std::vector<float> TickAll(DelayLine* line, const std::vector<float>& x) {
    std::vector<float> y;
    y.reserve(x.size());
    // One DelayTick per input, in order; the line's state carries from each call to the next.
    for (float s : x) y.push_back(DelayTick(line, s));
    return y;
}

// Sine plus a slow rise keeps neighbours distinct, so reading one slot too far or too near changes
// the output.
std::vector<float> Ramp(int n) {  // a test signal with no two equal neighbours
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) x[i] = std::sin(0.37f * i) + 0.01f * i;
    return x;
}

// Integer delays only, so every kind must return each impulse unchanged and exactly on time.
TEST(DelayLine, ImpulseComesOutAfterTheWholeDelay) {
    struct Case {
        uint32_t kind;
        int32_t capacity;
        float delay;
    };
    const Case cases[] = {
        {DELAY_INTERP_NONE, 35, 35.0f},  // S = 64
        {DELAY_INTERP_NONE, 35, 0.0f},   // no delay: the input itself
        {DELAY_INTERP_NONE, 40, 7.0f},
        {DELAY_INTERP_LAGRANGE, 20, 10.0f},  // integer Lagrange delay passes samples unchanged
        {DELAY_INTERP_LINEAR, 20, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " delay " << c.delay);
        Line line = Make(c.kind, c.capacity, c.delay);
        // Truncation is exact because every delay in the table is whole.
        const int d = static_cast<int>(c.delay);
        std::vector<float> x(200, 0.0f);
        x[0] = 1.0f;
        // With capacity 35 the ring has 64 slots, so by tick 100 the write index has wrapped once
        // and the second impulse checks the masked indexing.
        x[100] = 1.0f;  // a second impulse after the ring has wrapped
        const std::vector<float> y = TickAll(line.get(), x);
        for (int i = 0; i < 200; ++i) {
            const float want = (i == d || i == 100 + d) ? 1.0f : 0.0f;
            EXPECT_EQ(y[i], want) << "tick " << i;
        }
    }
}

TEST(DelayLine, LagrangeIntegerDelayPassesSignalUnchanged) {
    // At fraction 0 the Lagrange weights are 1, 0, 0, 0, so exact equality holds with no rounding
    // from the other taps.
    Line line = Make(DELAY_INTERP_LAGRANGE, 40, 10.0f);
    const std::vector<float> x = Ramp(300);
    const std::vector<float> y = TickAll(line.get(), x);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(y[i], i >= 10 ? x[i - 10] : 0.0f) << i;
}

TEST(DelayLine, LinearAtTwoAndAQuarter) {
    Line line = Make(DELAY_INTERP_LINEAR, 40, 2.25f);
    const std::vector<float> x = Ramp(200);
    const std::vector<float> y = TickAll(line.get(), x);
    // Indices before the start read as zero, matching the zeroed history of a new line.
    auto at = [&](int i) { return i >= 0 ? x[i] : 0.0f; };
    for (int n = 0; n < 200; ++n) {
        // Weights 0.75 and 0.25 on 2 and 3 samples back; EXPECT_FLOAT_EQ allows a few units of
        // rounding in the sum.
        EXPECT_FLOAT_EQ(y[n], 0.75f * at(n - 2) + 0.25f * at(n - 3)) << n;
    }
}

TEST(DelayLine, LagrangeAtTenAndAHalf) {
    Line line = Make(DELAY_INTERP_LAGRANGE, 40, 10.5f);
    const std::vector<float> x = Ramp(200);
    const std::vector<float> y = TickAll(line.get(), x);
    auto at = [&](int i) { return i >= 0 ? x[i] : 0.0f; };
    for (int n = 0; n < 200; ++n) {
        // The four weights from the WeightsForDelay row for fraction 0.5, on 10 through 13 samples
        // back.
        const float want = 0.3125f * at(n - 10) + 0.9375f * at(n - 11) - 0.3125f * at(n - 12) +
                           0.0625f * at(n - 13);
        EXPECT_NEAR(y[n], want, 1e-6f) << n;
    }
}

TEST(DelayLine, ConstantThroughLagrangeStaysConstant) {
    const float constants[] = {1.0f, -3.0f, 0.7f, 1000.0f, -32768.0f};
    for (float k : constants) {
        Line line = Make(DELAY_INTERP_LAGRANGE, 40, 10.5f);
        const std::vector<float> y = TickAll(line.get(), std::vector<float>(100, k));
        // From n = 13 on, all four taps, 10 to 13 samples back, hold k; since the weights sum to
        // one the output is k up to rounding. Earlier outputs still mix in the zero history.
        for (int n = 13; n < 100; ++n) EXPECT_FLOAT_EQ(y[n], k) << "constant " << k << " n " << n;
    }
}

TEST(DelayLine, ReadWriteSemantics) {
    struct Case {
        uint32_t kind;
        float delay;
        // For D from 1 up, DelayRead returns the sample written D writes ago (so D = 1 is the
        // newest), reading at slot write_index - D after masking.
        float want;  // DelayRead after writing 1, 2, 3, 4 (4 is the newest)
    };
    const Case cases[] = {
        {DELAY_INTERP_NONE, 1.0f, 4.0f},  // D = 1 returns the sample just written
        {DELAY_INTERP_NONE, 2.0f, 3.0f},     {DELAY_INTERP_NONE, 4.0f, 1.0f},
        {DELAY_INTERP_NONE, 5.0f, 0.0f},    // before the first write: zero
        {DELAY_INTERP_NONE, 0.0f, 0.0f},    // slot w itself: the oldest sample, zero here
        {DELAY_INTERP_LINEAR, 1.5f, 3.5f},  // 0.5 x 4 + 0.5 x 3
        {DELAY_INTERP_LAGRANGE, 1.0f, 4.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " delay " << c.delay);
        // Capacity 10 plus one tap gives 16 slots, so D = 5 wraps to slot 15, which was never
        // written.
        Line line = Make(c.kind, 10, c.delay);
        for (float s : {1.0f, 2.0f, 3.0f, 4.0f}) DelayWrite(line.get(), s);
        EXPECT_EQ(line->write_index, 4);
        EXPECT_FLOAT_EQ(DelayRead(line.get()), c.want);
        EXPECT_EQ(line->write_index, 4);  // reading does not move w
    }
}

TEST(DelayLine, WriteIndexWrapsAtSize) {
    // Capacity 3 plus one tap gives exactly 4 slots, so four writes bring the write index back to
    // 0.
    Line line = Make(DELAY_INTERP_NONE, 3, 1.0f);  // S = 4
    ASSERT_EQ(line->size, 4);
    for (int i = 0; i < 4; ++i) DelayWrite(line.get(), static_cast<float>(i + 1));
    EXPECT_EQ(line->write_index, 0);
    EXPECT_EQ(DelayRead(line.get()), 4.0f);
    DelayWrite(line.get(), 9.0f);
    EXPECT_EQ(line->write_index, 1);
    // The fifth write lands on slot 0 and overwrites the oldest sample, 1.
    EXPECT_EQ(line->buffer[0], 9.0f);
}

TEST(DelayLine, TickEqualsWriteThenReadOneFurtherBack) {
    // DelayTick at delay d equals DelayWrite followed by DelayRead at delay d + 1.
    Line a = Make(DELAY_INTERP_LAGRANGE, 30, 6.3f);
    Line b = Make(DELAY_INTERP_LAGRANGE, 30, 7.3f);
    const std::vector<float> x = Ramp(100);
    for (float s : x) {
        const float ya = DelayTick(a.get(), s);
        DelayWrite(b.get(), s);
        EXPECT_FLOAT_EQ(ya, DelayRead(b.get()));
    }
}

// ---- ramps ----------------------------------------------------------------------------------

TEST(DelayLine, RampAcrossBlocks) {
    Line line = Make(DELAY_INTERP_LAGRANGE, 40, 35.0f);
    // The ramp length must be set before DelaySetTarget; the target then gets increment (36 - 35)
    // / 44 and 44 samples to go.
    DelaySetRampLength(line.get(), 44);
    DelaySetTarget(line.get(), 36.0f);
    EXPECT_EQ(line->ramp_remaining, 44);
    EXPECT_FLOAT_EQ(line->increment, 1.0f / 44.0f);
    EXPECT_EQ(line->delay, 35.0f);  // nothing moves before processing

    // The expected course: the start value plus one increment per sample, in single precision.
    std::vector<float> course;
    course.reserve(44);
    float d = 35.0f;
    // course[i] is the delay after i + 1 samples, accumulated in float as the line does it.
    for (int i = 0; i < 44; ++i) course.push_back(d += line->increment);

    std::vector<float> block(30, 0.0f);
    DelayProcess(line.get(), block.data(), block.data(), 30);
    // 44 - 30 = 14 samples of the ramp are left.
    EXPECT_EQ(line->ramp_remaining, 14);
    EXPECT_EQ(line->delay, course[29]);
    // Whole follows the moving delay by truncation.
    EXPECT_EQ(line->whole, static_cast<int32_t>(course[29]));

    DelayProcess(line.get(), block.data(), block.data(), 30);
    EXPECT_EQ(line->ramp_remaining, 0);
    // Forty-four float additions of 1/44 stop near 36, not on it, and the line keeps that value.
    EXPECT_EQ(line->delay, course[43]);  // no final snap to exactly 36
    EXPECT_NEAR(line->delay, 36.0f, 1e-4f);

    DelayProcess(line.get(), block.data(), block.data(), 30);  // after the ramp: unchanged
    EXPECT_EQ(line->delay, course[43]);
}

TEST(DelayLine, RampFirstSampleUsesOldDelayAndOutputMatchesStepwiseLine) {
    // A ramping line gives, sample by sample, what a line set to each step's delay would give.
    Line ramp = Make(DELAY_INTERP_LAGRANGE, 40, 10.0f);
    Line ref = Make(DELAY_INTERP_LAGRANGE, 40, 10.0f);
    // The increment is (12 - 10) / 20 = 0.1 per sample for 20 samples.
    DelaySetRampLength(ramp.get(), 20);
    DelaySetTarget(ramp.get(), 12.0f);
    const std::vector<float> x = Ramp(64);
    std::vector<float> y(64);
    // Blocks of 7 frames: a ramp spans several blocks.
    for (int start = 0; start < 64; start += 7) {
        // 64 is not a multiple of 7, so the last block has a single frame.
        const int n = start + 7 <= 64 ? 7 : 64 - start;
        DelayProcess(ramp.get(), x.data() + start, y.data() + start, n);
    }
    float d = 10.0f;
    for (int i = 0; i < 64; ++i) {
        DelaySetNow(ref.get(), d);
        EXPECT_FLOAT_EQ(y[i], DelayTick(ref.get(), x[i])) << i;
        // Sample i uses delay 10 + 0.1 i, so the first sample of the ramp still uses the old
        // delay; after 20 samples the delay stays put.
        if (i < 20) d += 0.1f;
    }
}

TEST(DelayLine, RampLengthZeroJumpsAtOnce) {
    Line line = Make(DELAY_INTERP_LINEAR, 40, 35.0f);
    // Ramp length is still 0 from creation, so the target is taken at once.
    DelaySetTarget(line.get(), 12.5f);
    EXPECT_EQ(line->delay, 12.5f);
    EXPECT_EQ(line->whole, 12);
    EXPECT_EQ(line->fraction, 0.5f);
    EXPECT_EQ(line->ramp_remaining, 0);
    // The first linear weight is 1 - 0.5.
    EXPECT_FLOAT_EQ(line->coefficients[0], 0.5f);
}

TEST(DelayLine, SetRampLengthKeepsRunningRamp) {
    Line line = Make(DELAY_INTERP_NONE, 40, 0.0f);
    DelaySetRampLength(line.get(), 10);
    DelaySetTarget(line.get(), 10.0f);
    // Changing the length while a ramp runs only stores the new length; the 10 remaining steps of
    // increment 1 go on as set.
    DelaySetRampLength(line.get(), 100);
    EXPECT_EQ(line->ramp_remaining, 10);
    EXPECT_FLOAT_EQ(line->increment, 1.0f);
    EXPECT_EQ(line->ramp_length, 100);
}

TEST(DelayLine, SetNowDuringRampKeepsRamp) {
    // DelaySetNow moves the delay; the running ramp's increment and count stay as they are.
    Line line = Make(DELAY_INTERP_NONE, 40, 0.0f);
    DelaySetRampLength(line.get(), 4);
    DelaySetTarget(line.get(), 4.0f);
    // DelaySetNow replaces the delay but not the increment, so the ramp keeps adding 1 per sample
    // from 20 rather than heading for 4.
    DelaySetNow(line.get(), 20.0f);
    EXPECT_EQ(line->ramp_remaining, 4);
    float buf[4] = {0, 0, 0, 0};
    DelayProcess(line.get(), buf, buf, 4);
    EXPECT_EQ(line->delay, 24.0f);
}

// ---- reset ----------------------------------------------------------------------------------

// Two lines glide from different delays toward one target and are reset mid-glide: each lands
// on the target (its taps too), keeps its kind and ramp length, and from then on both give the
// output of a fresh line created at the target.
TEST(DelayLine, ResetMidGlideLandsOnTheTargetWithSilentHistory) {
    // Each kind is checked against its own fresh line, created at the target and fed the whole
    // signal in one call.
    for (uint32_t kind : {DELAY_INTERP_NONE, DELAY_INTERP_LINEAR, DELAY_INTERP_LAGRANGE}) {
        SCOPED_TRACE(kind);
        const std::vector<float> x = Ramp(300);
        Line fresh = Make(kind, 40, 12.25f);
        std::vector<float> want(x.size());
        DelayProcess(fresh.get(), x.data(), want.data(), static_cast<int32_t>(x.size()));
        for (float start : {3.5f, 31.0f}) {
            SCOPED_TRACE(start);
            Line line = Make(kind, 40, start);
            // A 100-sample glide that has 63 samples left when the line is reset after 37 frames.
            DelaySetRampLength(line.get(), 100);
            DelaySetTarget(line.get(), 12.25f);
            std::vector<float> y(x.size());
            DelayProcess(line.get(), x.data(), y.data(), 37);
            ASSERT_GT(line->ramp_remaining, 0);
            // Reset keeps kind and ramp length, stops the ramp on the target, and rebuilds whole
            // and weights for it; the output check below also needs the history cleared.
            DelayReset(line.get());
            EXPECT_EQ(line->kind, kind);
            EXPECT_EQ(line->ramp_length, 100);
            EXPECT_EQ(line->ramp_remaining, 0);
            EXPECT_EQ(line->delay, 12.25f);
            EXPECT_EQ(line->whole, fresh->whole);
            for (int32_t t = 0; t < line->taps; ++t)
                EXPECT_EQ(line->coefficients[t], fresh->coefficients[t]) << "tap " << t;
            // In uneven blocks: the steady path and the per-sample path alike.
            for (int32_t done = 0; done < 300; done += 50)
                DelayProcess(line.get(), x.data() + done, y.data() + done, 50);
            EXPECT_EQ(y, want);
        }
    }
}

TEST(DelayLine, ResetOfASteadyLineKeepsItsDelay) {
    Line line = Make(DELAY_INTERP_LINEAR, 40, 7.5f);
    const std::vector<float> x = Ramp(64);
    std::vector<float> y(64);
    DelayProcess(line.get(), x.data(), y.data(), 64);
    DelayReset(line.get());
    // A steady line's reset keeps its delay and clears its history.
    EXPECT_EQ(line->delay, 7.5f);
    // An impulse comes out 7.5 samples later and nothing of the old signal with it.
    EXPECT_EQ(DelayTick(line.get(), 1.0f), 0.0f);
    for (int n = 1; n < 20; ++n)
        EXPECT_EQ(DelayTick(line.get(), 0.0f), (n == 7 || n == 8) ? 0.5f : 0.0f) << n;
}

// ---- processing -----------------------------------------------------------------------------

TEST(DelayLine, ProcessInPlaceEqualsSeparateBuffers) {
    const uint32_t kinds[] = {DELAY_INTERP_NONE, DELAY_INTERP_LINEAR, DELAY_INTERP_LAGRANGE};
    for (uint32_t kind : kinds) {
        SCOPED_TRACE(testing::Message() << "kind " << kind);
        Line a = Make(kind, 40, 5.7f);
        Line b = Make(kind, 40, 5.7f);
        for (DelayLine* l : {a.get(), b.get()}) {
            // Both lines glide from 5.7 to 30.2 over 50 samples, so the ramp runs through the
            // first two blocks of 32.
            DelaySetRampLength(l, 50);
            DelaySetTarget(l, 30.2f);
        }
        const std::vector<float> x = Ramp(256);
        std::vector<float> sep(256), inplace = x;
        for (int start = 0; start < 256; start += 32) {
            DelayProcess(a.get(), x.data() + start, sep.data() + start, 32);
            DelayProcess(b.get(), inplace.data() + start, inplace.data() + start, 32);
        }
        // Exact equality shows that writing an output sample in place never changes an input
        // sample that processing still has to read.
        for (int i = 0; i < 256; ++i) EXPECT_EQ(sep[i], inplace[i]) << i;
    }
}

TEST(DelayLine, ProcessEqualsTicks) {
    Line a = Make(DELAY_INTERP_LINEAR, 40, 3.25f);
    Line b = Make(DELAY_INTERP_LINEAR, 40, 3.25f);
    const std::vector<float> x = Ramp(100);
    std::vector<float> y(100);
    // Without a ramp, one 100-frame block must match 100 single ticks exactly.
    DelayProcess(a.get(), x.data(), y.data(), 100);
    const std::vector<float> t = TickAll(b.get(), x);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(y[i], t[i]) << i;
}

TEST(DelayLine, ProcessOfZeroFramesChangesNothing) {
    Line line = Make(DELAY_INTERP_NONE, 40, 1.0f);
    DelaySetRampLength(line.get(), 8);
    DelaySetTarget(line.get(), 9.0f);
    // Zero frames with null buffers must touch no pointer and leave the pending ramp, the write
    // index and the delay as they were.
    DelayProcess(line.get(), nullptr, nullptr, 0);
    EXPECT_EQ(line->ramp_remaining, 8);
    EXPECT_EQ(line->write_index, 0);
    EXPECT_EQ(line->delay, 1.0f);
}

TEST(DelayLine, ClearTiny) {
    struct Case {
        float value;
        float kept;
    };
    const Case cases[] = {
        {1e-12f, 0.0f}, {-3e-11f, 0.0f}, {1e-9f, 1e-9f}, {-1e-9f, -1e-9f},   {9e-11f, 0.0f},
        {1e-45f, 0.0f}, {-0.0f, 0.0f},   {1.0f, 1.0f},   {-2e-10f, -2e-10f},
    };
    // Capacity 15 plus one tap gives 16 slots; the nine writes land in slots 0 to 8 in case order,
    // which is why buffer[i] is compared with the i-th case.
    Line line = Make(DELAY_INTERP_NONE, 15, 1.0f);  // S = 16
    for (const Case& c : cases) DelayWrite(line.get(), c.value);
    DelayClearTiny(line.get());
    int i = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(line->buffer[i], c.kept) << "value " << c.value;
        ++i;
    }
}

}  // namespace
}  // namespace tuvo
