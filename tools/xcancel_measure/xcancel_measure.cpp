// xcancel_measure - how much interaural separation the crosstalk canceller gives a listener.
//
//   xcancel_measure [file.sofa] [rate]
//   xcancel_measure --designed [rate] [--low-latency] [angle...]
//
// The second form measures the canceller designed from the built-in HRTF set (xtalk/design.h)
// at the ears of that set's own head: matched, turned, moved, its colour and largest gain, beside
// plain stereo and the fixed canceller.
//
// At 48000, 88200 and 96000 Hz it measures the LV2 plug-in's table, at any other rate the
// player's.
//
// Two loudspeakers stand at plus and minus the canceller's angle in front of a listener whose
// ears are those of a measured head (default: the MIT KEMAR set with normal pinnae that
// libmysofa ships). A binaural signal meant for the left ear only is played over them, once
// straight (left loudspeaker only) and once through the canceller at the same angle. Each ear
// hears both loudspeakers through the measured head-related impulse responses:
//
//   ear_L = h(left speaker -> left ear) * s_L + h(right speaker -> left ear) * s_R
//   ear_R = h(left speaker -> right ear) * s_L + h(right speaker -> right ear) * s_R
//
// The test signal is an impulse (white: all frequencies at equal level), so the separation in an
// octave band is the energy of ear_L's spectrum in that band over the energy of ear_R's, in dB:
// how much louder the intended ear hears the signal than the other ear. Octave bands are centred
// on 125 Hz to 8 kHz with edges at the centre / sqrt(2) and x sqrt(2). The canceller runs with
// Equalization 0: its equaliser acts on both loudspeakers alike and cannot change separation.
#include <fftw3.h>
#include <mysofa.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "effects/canceller.h"
#include "effects/canceller_table.h"
#include "tools/xcancel_measure/designed.h"
#include "xtalk/design.h"
#include "xtalk/sets.h"

namespace {

constexpr int kLength = 16384;  // samples of every simulated response (0.37 s at 44100 Hz)
constexpr double kBands[] = {125, 250, 500, 1000, 2000, 4000, 8000};
constexpr int kBandCount = sizeof(kBands) / sizeof(kBands[0]);

struct Hrir {
    std::vector<float> left, right;  // to the left and the right ear
};

// The impulse responses from a loudspeaker at `azimuth` degrees (counter-clockwise from the
// front, so positive is to the listener's left), level with the ears, to both ears.
Hrir Measure(MYSOFA_EASY* sofa, int length, float azimuth) {
    float c[3] = {azimuth, 0.0f, 1.0f};
    mysofa_s2c(c);
    Hrir h{std::vector<float>(length), std::vector<float>(length)};
    float delay_l = 0.0f, delay_r = 0.0f;
    mysofa_getfilter_float(sofa, c[0], c[1], c[2], h.left.data(), h.right.data(), &delay_l,
                           &delay_r);
    // The set carries its delays inside the responses; any extra delay would be whole samples.
    auto shift = [](std::vector<float>& v, float d) {
        const int n = static_cast<int>(std::lround(d));
        if (n > 0) v.insert(v.begin(), n, 0.0f);
    };
    shift(h.left, delay_l);
    shift(h.right, delay_r);
    return h;
}

std::vector<double> Convolve(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<double> y(kLength, 0.0);
    for (size_t i = 0; i < a.size() && i < y.size(); ++i) {
        if (a[i] == 0.0f) continue;
        for (size_t j = 0; j < b.size() && i + j < y.size(); ++j) y[i + j] += a[i] * b[j];
    }
    return y;
}

// Energy of x's spectrum in each octave band.
std::vector<double> BandEnergy(std::vector<double> x, double rate) {
    std::vector<fftw_complex> spectrum(kLength / 2 + 1);
    fftw_plan p = fftw_plan_dft_r2c_1d(kLength, x.data(), spectrum.data(), FFTW_ESTIMATE);
    fftw_execute(p);
    fftw_destroy_plan(p);
    std::vector<double> e(kBandCount, 0.0);
    for (int k = 1; k <= kLength / 2; ++k) {
        const double f = rate * k / kLength;
        for (int b = 0; b < kBandCount; ++b) {
            if (f >= kBands[b] / std::sqrt(2.0) && f < kBands[b] * std::sqrt(2.0))
                e[b] += spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
        }
    }
    return e;
}

// Separation per band (dB) at the ears for the loudspeaker feeds s_l, s_r.
std::vector<double> Separation(const Hrir& left_speaker, const Hrir& right_speaker,
                               const std::vector<float>& s_l, const std::vector<float>& s_r,
                               double rate) {
    std::vector<double> ear_l = Convolve(s_l, left_speaker.left);
    std::vector<double> ear_r = Convolve(s_l, left_speaker.right);
    const std::vector<double> l2 = Convolve(s_r, right_speaker.left);
    const std::vector<double> r2 = Convolve(s_r, right_speaker.right);
    for (int i = 0; i < kLength; ++i) {
        ear_l[i] += l2[i];
        ear_r[i] += r2[i];
    }
    const std::vector<double> el = BandEnergy(ear_l, rate);
    const std::vector<double> er = BandEnergy(ear_r, rate);
    std::vector<double> sep(kBandCount);
    for (int b = 0; b < kBandCount; ++b)  // NaN for a band above half the rate
        sep[b] = er[b] > 0.0 ? 10.0 * std::log10(el[b] / er[b]) : std::nan("");
    return sep;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--designed") == 0) {
        // xcancel_measure --designed [rate] [--low-latency] [angle...]
        int rate = 44100;
        bool low_latency = false;
        std::vector<int> angles;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--low-latency") == 0)
                low_latency = true;
            else if (i == 2 && std::atoi(argv[i]) > 1000)
                rate = std::atoi(argv[i]);
            else
                angles.push_back(std::atoi(argv[i]));
        }
        if (angles.empty()) angles = {10, 20, 30, 40};
        return MeasureDesigned(rate, angles, low_latency);
    }
    const char* path = argc > 1 ? argv[1] : "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
    const int rate = argc > 2 ? std::atoi(argv[2]) : 44100;
    int length = 0, err = 0;
    MYSOFA_EASY* sofa = mysofa_open_no_norm(path, static_cast<float>(rate), &length, &err);
    if (sofa == nullptr) {
        std::fprintf(stderr, "xcancel_measure: cannot read %s (libmysofa error %d)\n", path, err);
        return 1;
    }
    // The player's table at its own rates (and its fallback at any other); the LV2 plug-in's
    // table at the rates only the plug-in renders.
    const bool player_rate = rate == 11025 || rate == 22050 || rate == 44100;
    const bool lv2_rate = rate == 48000 || rate == 88200 || rate == 96000;
    const tuvo::CancellerTable& table =
        !player_rate && lv2_rate ? tuvo::kKlWarp4Lv2Table : tuvo::kKlWarp4Table;
    std::printf("Interaural separation (intended ear minus other ear, dB), %s, %d Hz, %s table\n",
                path, rate,
                &table == &tuvo::kKlWarp4Lv2Table ? "the LV2 plug-in's" : "the player's");
    std::printf("| angle | canceller |");
    for (double b : kBands) std::printf(" %g Hz |", b);
    std::printf("\n|---|---|");
    for (int b = 0; b < kBandCount; ++b) std::printf("---|");
    std::printf("\n");

    for (float angle : {10.0f, 20.0f, 30.0f, 40.0f}) {
        const Hrir left_speaker = Measure(sofa, length, angle);
        const Hrir right_speaker = Measure(sofa, length, -angle);

        // The left-only binaural signal, straight to the loudspeakers.
        std::vector<float> x_l(kLength, 0.0f), x_r(kLength, 0.0f);
        x_l[0] = 1.0f;
        const std::vector<double> off = Separation(left_speaker, right_speaker, x_l, x_r, rate);

        // The same through the canceller (Equalization 0).
        tuvo::Canceller* c = tuvo::CancellerCreate(table, static_cast<uint32_t>(rate), angle, 0.0f);
        if (c == nullptr) return 1;
        std::vector<float> s_l(kLength), s_r(kLength);
        tuvo::CancellerRun(c, x_l.data(), x_r.data(), s_l.data(), s_r.data(), kLength);
        const int used = c->angle_used, table_rate = c->table_rate;
        tuvo::CancellerFree(c);
        const std::vector<double> on = Separation(left_speaker, right_speaker, s_l, s_r, rate);

        std::printf("| %g | off |", angle);
        auto print = [](double v, const char* format) {
            if (std::isnan(v))
                std::printf(" - |");
            else
                std::printf(format, v);
        };
        for (double v : off) print(v, " %.1f |");
        std::printf("\n| %g | on (%d deg, %d Hz table) |", angle, used, table_rate);
        for (double v : on) print(v, " %.1f |");
        std::printf("\n| %g | gain |", angle);
        for (int b = 0; b < kBandCount; ++b) print(on[b] - off[b], " %+.1f |");

        // The canceller designed from the built-in set at the same angle, at these ears (which
        // are the measured head itself, not the set's minimum-phase model of it).
        std::string problem;
        const xtalk::SetPointer set = xtalk::BuiltInSet(rate < 44100 ? 44100 : rate, &problem);
        xtalk::Filters f;
        if (set && xtalk::Design(*set, rate, static_cast<int>(angle), xtalk::Form::kStandard, &f,
                                 &problem)) {
            const std::vector<double> designed =
                Separation(left_speaker, right_speaker, f.ll, f.rl, rate);
            std::printf("\n| %g | designed |", angle);
            for (double v : designed) print(v, " %.1f |");
        }
        std::printf("\n");
    }
    mysofa_close(sofa);
    return 0;
}
