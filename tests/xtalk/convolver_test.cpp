// convolver_test.cpp - the partitioned convolution against a direct one: any host block size, in
// place, both forms, glides between filter sets and resets.
#include "xtalk/convolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "xtalk/design.h"

namespace {

using xtalk::Convolver;
using xtalk::Filters;
using xtalk::Form;
using xtalk::PreparedFilters;

// Four filters of random taps in the layout of a form at 44100 Hz, decaying like a real design;
// a symmetric set (rr = ll, rl = lr) runs on the channels' sum and difference.
Filters RandomFilters(Form form, unsigned seed, bool symmetric = false) {
    // Every filter gets exactly layout.taps taps, the length the convolver built from the same
    // layout expects. The rate is fixed at 44100 so that LayoutFor and the convolver agree on the
    // partition.
    Filters f;
    f.rate = 44100;
    f.angle = 20;
    f.form = form;
    f.layout = xtalk::LayoutFor(44100, form);
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 1.0f);
    for (std::vector<float>* v : {&f.ll, &f.lr, &f.rl, &f.rr}) {
        v->resize(static_cast<size_t>(f.layout.taps));
        // Each tap is scaled by 0.1 / (1 + t/64), so the taps shrink the way a real design does.
        // For example, tap 64 gets half the weight of tap 0, and tap 192 a quarter.
        for (size_t t = 0; t < v->size(); ++t)
            (*v)[t] = g(rng) * 0.1f / (1.0f + static_cast<float>(t) / 64.0f);
    }
    // The symmetric case copies ll and lr over rr and rl. PreparedFilters then reports itself
    // symmetric and keeps two filters instead of four, which the first test checks.
    if (symmetric) {
        f.rr = f.ll;
        f.rl = f.lr;
    }
    return f;
}

// The noise is uniform in [-1, 1) and fixed by its seed, so the reference and every blocked run
// see the same samples.
std::vector<float> Noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) v = u(rng);
    return x;
}

// The 2 x 2 convolution done directly, in double precision.
void Direct(const Filters& f, const std::vector<float>& xl, const std::vector<float>& xr,
            std::vector<double>* yl, std::vector<double>* yr) {
    // Computes yl[t] = sum over j of ll[j]·xl[t-j] + lr[j]·xr[t-j], and yr the same way with rl
    // and rr. It works in double precision so that its own rounding stays far below the tolerance.
    const size_t n = xl.size();
    yl->assign(n, 0.0);
    yr->assign(n, 0.0);
    for (size_t t = 0; t < n; ++t) {
        double l = 0.0, r = 0.0;
        // The bound j <= t treats everything before the first sample as silence, which is what a
        // freshly constructed convolver holds. The loop length comes from ll alone, since all four
        // filters have the same size.
        for (size_t j = 0; j < f.ll.size() && j <= t; ++j) {
            l += double(f.ll[j]) * xl[t - j] + double(f.lr[j]) * xr[t - j];
            r += double(f.rl[j]) * xl[t - j] + double(f.rr[j]) * xr[t - j];
        }
        (*yl)[t] = l;
        (*yr)[t] = r;
    }
}

// Runs the convolver over the inputs in blocks of the given sizes (cycled), in place.
void RunInBlocks(Convolver& c, std::vector<float> xl, std::vector<float> xr,
                 const std::vector<uint32_t>& sizes, std::vector<float>* yl,
                 std::vector<float>* yr) {
    // The block sizes are cycled by i, and the last block is cut to whatever remains. For example,
    // with the pattern {4095} and 5000 samples, the run is 4095 then 905.
    size_t done = 0, i = 0;
    while (done < xl.size()) {
        const auto n =
            static_cast<uint32_t>(std::min<size_t>(sizes[i++ % sizes.size()], xl.size() - done));
        // Input and output pointers are the same here, so the convolver is exercised in place. The
        // inputs are taken by value, which leaves the caller's vectors untouched.
        c.Process(xl.data() + done, xr.data() + done, xl.data() + done, xr.data() + done, n);
        done += n;
    }
    *yl = std::move(xl);
    *yr = std::move(xr);
}

// Before frame delay the expected value is 0; from then on it is ref[t - delay]. Frames before
// from are not checked.
void ExpectDelayedCopy(const std::vector<float>& y, const std::vector<double>& ref, int delay,
                       const char* what, size_t from = 0) {
    double largest = 0.0, error = 0.0;
    for (size_t t = from; t < y.size(); ++t) {
        const double want = t >= static_cast<size_t>(delay) ? ref[t - delay] : 0.0;
        largest = std::max(largest, std::abs(want));
        error = std::max(error, std::abs(y[t] - want));
    }
    // The tolerance is relative to the largest expected magnitude, but never below 1e-5. For
    // example, a peak of 3.2 allows an error of 3.2e-5, and a peak of 0.4 allows 1e-5.
    EXPECT_LT(error, 1e-5 * std::max(largest, 1.0)) << what;
}

TEST(Convolver, EqualsTheDirectConvolutionAtAnyBlockSizeInBothForms) {
    std::mt19937 rng(7);
    std::vector<uint32_t> random_sizes(50);
    // The generator has a fixed seed, so the 50 random sizes between 1 and 700 are the same on
    // every run. They move block boundaries to arbitrary points within partitions.
    for (uint32_t& s : random_sizes) s = 1 + rng() % 700;
    const std::vector<std::vector<uint32_t>> block_sizes = {{1},  {63},   {64},
                                                            {65}, {4095}, random_sizes};
    for (const auto& [form, symmetric] : {std::pair{Form::kStandard, false},
                                          {Form::kLowLatency, false},
                                          {Form::kStandard, true},
                                          {Form::kLowLatency, true}}) {
        const Filters f = RandomFilters(form, 1, symmetric);
        const PreparedFilters prepared(f);
        EXPECT_EQ(prepared.symmetric(), symmetric);
        EXPECT_EQ(prepared.filters(), symmetric ? 2 : 4);
        // Three filter lengths plus 333 samples lets the full filter length fill and run past its
        // end several times.
        const size_t n = 3 * static_cast<size_t>(f.layout.taps) + 333;
        const std::vector<float> xl = Noise(n, 2), xr = Noise(n, 3);
        std::vector<double> ref_l, ref_r;
        Direct(f, xl, xr, &ref_l, &ref_r);
        // The standard form answers one partition late; the low-latency form at once.
        const int delay = form == Form::kStandard ? f.layout.partition : 0;
        // latency() is the layout's own delay plus the standard form's one-partition lag. In the
        // low-latency form the lag is zero, so latency() equals delay.
        EXPECT_EQ(f.layout.latency(), f.layout.delay + delay);
        for (const auto& sizes : block_sizes) {
            // A new convolver for each block-size pattern means no history carries over from the
            // previous pattern.
            Convolver c(f.layout);
            c.Select(&prepared);
            std::vector<float> yl, yr;
            RunInBlocks(c, xl, xr, sizes, &yl, &yr);
            SCOPED_TRACE(testing::Message()
                         << (form == Form::kStandard ? "standard" : "low latency")
                         << (symmetric ? ", symmetric" : "") << ", first block " << sizes[0]);
            ExpectDelayedCopy(yl, ref_l, delay, "left");
            ExpectDelayedCopy(yr, ref_r, delay, "right");
        }
    }
}

TEST(Convolver, ANewFilterSetGlidesInWithinOnePartitionAndIsThenExact) {
    for (const auto& [form, symmetric] : {std::pair{Form::kStandard, false},
                                          {Form::kLowLatency, false},
                                          {Form::kStandard, true},
                                          {Form::kLowLatency, true}}) {
        const Filters a = RandomFilters(form, 11, symmetric),
                      b = RandomFilters(form, 12, symmetric);
        const PreparedFilters pa(a), pb(b);
        const int p = a.layout.partition;
        const int delay = form == Form::kStandard ? p : 0;
        const size_t n = 4 * static_cast<size_t>(a.layout.taps);
        const std::vector<float> xl = Noise(n, 4), xr = Noise(n, 5);
        std::vector<double> al, ar, bl, br;
        Direct(a, xl, xr, &al, &ar);
        Direct(b, xl, xr, &bl, &br);

        // Switched in the middle of a partition: b takes over from the next boundary.
        const size_t switch_at = 2 * static_cast<size_t>(a.layout.taps) + p / 2;
        Convolver c(a.layout);
        c.Select(&pa);
        std::vector<float> yl(n), yr(n);
        c.Process(xl.data(), xr.data(), yl.data(), yr.data(), static_cast<uint32_t>(switch_at));
        c.Select(&pb);
        EXPECT_EQ(c.selected(), &pb);
        c.Process(xl.data() + switch_at, xr.data() + switch_at, yl.data() + switch_at,
                  yr.data() + switch_at, static_cast<uint32_t>(n - switch_at));

        // This is the next multiple of p strictly after switch_at. For example, switch_at 1152
        // with p 256 gives 1152/256 = 4, plus 1, times 256 = 1280.
        const size_t boundary = (switch_at / p + 1) * p;  // the glide's first frame
        const size_t glide_from = boundary, glide_to = glide_from + p;
        SCOPED_TRACE(testing::Message() << (form == Form::kStandard ? "standard" : "low latency")
                                        << (symmetric ? ", symmetric" : ""));
        for (size_t t = 0; t < n; ++t) {
            const double old_l = t >= size_t(delay) ? al[t - delay] : 0.0;
            const double new_l = t >= size_t(delay) ? bl[t - delay] : 0.0;
            // Only the left channel is compared: old output before the glide, new output after a
            // full partition of glide.
            if (t < glide_from) {
                ASSERT_NEAR(yl[t], old_l, 1e-5) << t;
            } else if (t >= glide_to) {
                ASSERT_NEAR(yl[t], new_l, 1e-5) << t;
            } else {
                // Between the two, moving from the old toward the new: close to the old at first,
                // close to the new at the end, never a step from one to the other.
                ASSERT_LE(yl[t], std::max(old_l, new_l) + 1e-5) << t;
                ASSERT_GE(yl[t], std::min(old_l, new_l) - 1e-5) << t;
                // The +0.5 samples the middle of each frame. The raised-cosine weight 0.5 -
                // 0.5·cos(πw) rises from near 0 to near 1, reaching 0.5 halfway through the
                // partition.
                const double w = double(t - glide_from + 0.5) / p;
                const double expected =
                    old_l + (0.5 - 0.5 * std::cos(3.14159265358979 * w)) * (new_l - old_l);
                // The allowance grows with the gap between the old and new outputs: 1e-4 plus a
                // thousandth of that gap.
                ASSERT_NEAR(yl[t], expected, 1e-4 + 1e-3 * std::abs(new_l - old_l)) << t;
            }
        }
        (void)ar;
        (void)br;
    }
}

TEST(Convolver, ResetForgetsTheHistoryAndSilenceBeforeFiltersStaysSilent) {
    const Filters f = RandomFilters(Form::kStandard, 21);
    const PreparedFilters prepared(f);
    const size_t n = 3000;
    const std::vector<float> xl = Noise(n, 6), xr = Noise(n, 7);

    Convolver fresh(f.layout), used(f.layout);
    fresh.Select(&prepared);
    used.Select(&prepared);
    std::vector<float> yl(n), yr(n), zl(n), zr(n);
    // Running with the channels swapped first fills this convolver's history with data unlike the
    // later input.
    used.Process(xr.data(), xl.data(), zl.data(), zr.data(), static_cast<uint32_t>(n));
    used.Reset();
    used.Process(xl.data(), xr.data(), zl.data(), zr.data(), static_cast<uint32_t>(n));
    fresh.Process(xl.data(), xr.data(), yl.data(), yr.data(), static_cast<uint32_t>(n));
    // Equality is exact, sample for sample. Reset must therefore leave no trace of the earlier
    // run, not merely a small one.
    EXPECT_EQ(yl, zl);
    EXPECT_EQ(yr, zr);

    // With no filter set selected, Process still runs; the left output is checked to be all zeros.
    Convolver empty(f.layout);
    empty.Process(xl.data(), xr.data(), zl.data(), zr.data(), static_cast<uint32_t>(n));
    EXPECT_TRUE(std::all_of(zl.begin(), zl.end(), [](float v) { return v == 0.0f; }));
}

}  // namespace
