// canceller_table_test.cpp - the canceller's coefficient table: layout, the reference entries,
// and the acoustic properties every entry must have (stable filters, a head shadow that keeps
// the feedback loop stable, moderate equalisers, lower-rate fits close to the 44100 Hz model).
#include "effects/canceller_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

namespace tuvo {
namespace {

using cd = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;
const CancellerTable& T = kKlWarp4Table;

template <typename F>
cd Response(const F* b, const F* a, int order, double w) {
    const cd z1 = std::polar(1.0, -w);
    cd num = 0.0, den = 0.0, p = 1.0;
    for (int k = 0; k <= order; ++k) {
        num += static_cast<double>(b[k]) * p;
        den += static_cast<double>(a[k]) * p;
        p *= z1;
    }
    return num / den;
}

// Schur-Cohn step-down: true when every root of a(z) = a0 + a1 z^-1 + ... lies inside |z| < r.
template <typename F>
bool PolesInside(const F* coeffs, int order, double r) {
    std::vector<double> a(order + 1);
    for (int k = 0; k <= order; ++k) a[k] = static_cast<double>(coeffs[k]) / std::pow(r, k);
    for (int m = order; m >= 1; --m) {
        const double k = a[m] / a[0];
        if (!(std::fabs(k) < 1.0)) return false;
        std::vector<double> next(m);
        for (int i = 0; i < m; ++i) next[i] = (a[i] - k * a[m - i]) / (1.0 - k * k);
        a = next;
    }
    return true;
}

// Largest pole radius by bisection on PolesInside.
template <typename F>
double PoleRadius(const F* a, int order) {
    double lo = 0.0, hi = 4.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (PolesInside(a, order, mid) ? hi : lo) = mid;
    }
    return hi;
}

double Db(double gain) {
    return 20.0 * std::log10(gain);
}

constexpr int kGrid = 2048;  // frequency points from 0 to half the rate
double W(int i) {
    return kPi * i / kGrid;
}

int RateIndex(int32_t rate) {
    for (int r = 0; r < T.rate_count; ++r)
        if (T.rates[r] == rate) return r;
    return -1;
}

TEST(CancellerTable, Layout) {
    EXPECT_STREQ(T.name, "KL_warp4");
    EXPECT_EQ(T.flags, kTableHasDiffuseField);
    ASSERT_EQ(T.rate_count, 3);
    EXPECT_EQ(T.rates[0], 11025);
    EXPECT_EQ(T.rates[1], 22050);
    EXPECT_EQ(T.rates[2], 44100);
    EXPECT_EQ(T.angle_count, 4);
    EXPECT_EQ(T.first_angle, 10);
    EXPECT_EQ(T.angle_step, 10);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(T.shadow_order[r], 4);
        EXPECT_EQ(T.equalizer_order[r], 8);
        for (int a = 0; a < 4; ++a) {
            const CancellerAngleRecord& rec = TableRecord(T, r, a);
            ASSERT_NE(rec.shadow_b, nullptr);
            ASSERT_NE(rec.shadow_a, nullptr);
            ASSERT_NE(rec.diffuse_b, nullptr);
            ASSERT_NE(rec.diffuse_a, nullptr);
            EXPECT_EQ(rec.shadow_a[0], 1.0f);
            EXPECT_EQ(rec.diffuse_a[0], 1.0);
            EXPECT_EQ(rec.free_b, nullptr);  // flag bit 1 is clear: no free-field pair
            EXPECT_EQ(rec.free_a, nullptr);
        }
    }
}

TEST(CancellerTable, Delays) {
    const float want[3][4] = {{0.872f, 1.754f, 2.657f, 3.543f},
                              {1.744f, 3.509f, 5.314f, 7.085f},
                              {3.487f, 7.018f, 10.628f, 14.171f}};
    const int rounded[3][4] = {{1, 2, 3, 4}, {2, 4, 5, 7}, {3, 7, 11, 14}};
    for (int r = 0; r < 3; ++r) {
        for (int a = 0; a < 4; ++a) {
            const float d = TableRecord(T, r, a).delay;
            EXPECT_EQ(d, want[r][a]) << "rate " << T.rates[r] << " angle " << 10 + 10 * a;
            EXPECT_EQ(static_cast<int>(std::round(d)), rounded[r][a]);
        }
    }
}

TEST(CancellerTable, ReferenceEntriesAreThePublishedModel) {
    const int r = RateIndex(44100);
    ASSERT_GE(r, 0);
    const float shadow_b0[4] = {0.33095178f, 0.222111255f, 0.159905866f, 0.121210493f};
    const float shadow_a4[4] = {0.170841411f, 0.356170714f, 0.505998909f, 0.662266433f};
    const double eq_b0[4] = {0.9770547382308319, 0.8969782952606045, 0.8842178146906183,
                             0.9092971498139025};
    const double eq_a8[4] = {0.4376199971024137, 0.4250234447983735, 0.4502177717751263,
                             0.205410667015526};
    for (int a = 0; a < 4; ++a) {
        const CancellerAngleRecord& rec = TableRecord(T, r, a);
        EXPECT_EQ(rec.shadow_b[0], shadow_b0[a]);
        EXPECT_EQ(rec.shadow_a[4], shadow_a4[a]);
        EXPECT_EQ(rec.diffuse_b[0], eq_b0[a]);
        EXPECT_EQ(rec.diffuse_a[8], eq_a8[a]);
    }
    const CancellerAngleRecord& twenty = TableRecord(T, r, 1);
    const float b20[5] = {0.222111255f, -0.556626558f, 0.403060436f, -0.0113855703f,
                          -0.0561024398f};
    const float a20[5] = {1.0f, -3.25602388f, 3.89339185f, -1.99221396f, 0.356170714f};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(twenty.shadow_b[k], b20[k]);
        EXPECT_EQ(twenty.shadow_a[k], a20[k]);
    }
}

// Every filter of every entry, poles inside the unit circle with room to spare.
TEST(CancellerTable, EveryFilterIsStableWithMargin) {
    constexpr double kMaxRadius = 0.995;
    for (int r = 0; r < T.rate_count; ++r) {
        for (int a = 0; a < T.angle_count; ++a) {
            const CancellerAngleRecord& rec = TableRecord(T, r, a);
            const double rs = PoleRadius(rec.shadow_a, T.shadow_order[r]);
            const double re = PoleRadius(rec.diffuse_a, T.equalizer_order[r]);
            std::printf("rate %5d angle %2d: pole radius head shadow %.5f, equaliser %.5f\n",
                        T.rates[r], 10 + 10 * a, rs, re);
            EXPECT_LT(rs, kMaxRadius) << "rate " << T.rates[r] << " angle " << 10 + 10 * a;
            EXPECT_LT(re, kMaxRadius) << "rate " << T.rates[r] << " angle " << 10 + 10 * a;
        }
    }
}

// The far ear hears 0.77 .. 0.94 of the near ear's level at low frequencies and less toward
// the treble; the loop gain stays below 0.95 at every frequency, which keeps the recursion of
// the canceller stable.
TEST(CancellerTable, HeadShadowGain) {
    for (int r = 0; r < T.rate_count; ++r) {
        const int n = T.shadow_order[r];
        for (int a = 0; a < T.angle_count; ++a) {
            SCOPED_TRACE(testing::Message() << "rate " << T.rates[r] << " angle " << 10 + 10 * a);
            const CancellerAngleRecord& rec = TableRecord(T, r, a);
            const double dc = std::abs(Response(rec.shadow_b, rec.shadow_a, n, 0.0));
            const double top = std::abs(Response(rec.shadow_b, rec.shadow_a, n, kPi));
            EXPECT_GE(dc, 0.77);
            EXPECT_LE(dc, 0.94);
            EXPECT_LT(top, dc);
            double peak = 0.0;
            for (int i = 0; i <= kGrid; ++i)
                peak = std::max(peak, std::abs(Response(rec.shadow_b, rec.shadow_a, n, W(i))));
            EXPECT_LT(peak, 0.95);
        }
    }
}

TEST(CancellerTable, DiffuseFieldEqualizersStayModerate) {
    for (int r = 0; r < T.rate_count; ++r) {
        const int n = T.equalizer_order[r];
        for (int a = 0; a < T.angle_count; ++a) {
            const CancellerAngleRecord& rec = TableRecord(T, r, a);
            double lo = 1e9, hi = -1e9;
            for (int i = 0; i <= kGrid; ++i) {
                const double g = Db(std::abs(Response(rec.diffuse_b, rec.diffuse_a, n, W(i))));
                lo = std::min(lo, g);
                hi = std::max(hi, g);
            }
            std::printf("rate %5d angle %2d: equaliser from %+.2f dB to %+.2f dB\n", T.rates[r],
                        10 + 10 * a, lo, hi);
            EXPECT_GE(lo, -6.0) << "rate " << T.rates[r] << " angle " << 10 + 10 * a;
            EXPECT_LE(hi, 5.0) << "rate " << T.rates[r] << " angle " << 10 + 10 * a;
        }
    }
}

// The power a canceller with equalisation passes for a signal in one channel, summed over both
// outputs: |E|^2 (|1 / (1 - G^2)|^2 + |G / (1 - G^2)|^2), G = H z^-D the crosstalk path.
double EqualizedPowerDb(const CancellerAngleRecord& rec, double w) {
    const cd g = Response(rec.shadow_b, rec.shadow_a, 4, w) *
                 std::polar(1.0, -w * std::round(static_cast<double>(rec.delay)));
    const cd one = 1.0;
    const double e = std::abs(Response(rec.diffuse_b, rec.diffuse_a, 8, w));
    return Db(e * std::sqrt(std::norm(one / (one - g * g)) + std::norm(g / (one - g * g))));
}

// The lower rates model the same head and sound the same. Their head shadows follow the
// 44100 Hz magnitude over the band each rate carries. Each rate rounds the crosstalk delay to
// its own whole samples, which changes the recursion's gains; the lower-rate equalisers make up
// for it, so that an equalised canceller passes the same power at every rate through the octave
// bands of music's body, up to 5.6 kHz (the equalisers follow a third-octave trend, so narrow
// wiggles of the recursion stay; above that the 10-degree record at 22050 Hz would need more
// boost than an equaliser may give).
TEST(CancellerTable, LowerRatesMatchTheReferenceModel) {
    constexpr double kShadowToleranceDb = 0.4;     // measured: at most 0.39 dB
    constexpr double kPowerToleranceDb = 0.7;      // measured: at most 0.57 dB
    constexpr double kPowerTwentyDegreesDb = 0.4;  // the default set-up, measured: at most 0.29
    const int ref = RateIndex(44100);
    ASSERT_GE(ref, 0);
    for (int r = 0; r < T.rate_count; ++r) {
        if (r == ref) continue;
        const double rate = T.rates[r];
        for (int a = 0; a < T.angle_count; ++a) {
            const CancellerAngleRecord& low = TableRecord(T, r, a);
            const CancellerAngleRecord& hi = TableRecord(T, ref, a);
            double shadow_err = 0.0, power_err = 0.0;
            for (int i = 0; i <= kGrid; ++i) {
                const double s_low = std::abs(Response(low.shadow_b, low.shadow_a, 4, W(i)));
                const double s_ref =
                    std::abs(Response(hi.shadow_b, hi.shadow_a, 4, W(i) * rate / 44100.0));
                shadow_err = std::max(shadow_err, std::fabs(Db(s_low / s_ref)));
            }
            // A geometric sweep: the frequency is its own counter.
            const double top = std::min(5600.0, 0.45 * rate);
            for (double f = 50.0; f <= top; f *= 1.02) {  // NOLINT(cert-flp30-c)
                power_err =
                    std::max(power_err, std::fabs(EqualizedPowerDb(low, 2 * kPi * f / rate) -
                                                  EqualizedPowerDb(hi, 2 * kPi * f / 44100.0)));
            }
            std::printf(
                "rate %5d angle %2d: head shadow off 44100 Hz by at most %.2f dB, equalised "
                "power by %.2f dB\n",
                T.rates[r], 10 + 10 * a, shadow_err, power_err);
            EXPECT_LT(shadow_err, kShadowToleranceDb)
                << "rate " << T.rates[r] << " angle " << 10 + 10 * a;
            EXPECT_LT(power_err, a == 1 ? kPowerTwentyDegreesDb : kPowerToleranceDb)
                << "rate " << T.rates[r] << " angle " << 10 + 10 * a;
        }
    }
}

}  // namespace
}  // namespace tuvo
