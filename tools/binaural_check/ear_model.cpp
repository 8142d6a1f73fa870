// ear_model.cpp - the ears of a measured head (by default the MIT KEMAR set that libmysofa
// ships) in front of two loudspeakers:
//
//   ear_L = h(left speaker -> left ear) * s_L + h(right speaker -> left ear) * s_R
//
// A crosstalk canceller's electrical output is not what a listener hears: the acoustic
// crosstalk it cancels adds itself back in the air. For a centred source the canceller applies
// its common-mode gain 1 / (1 + H z^-D) and the room multiplies by about (1 + C z^-D'), so the
// colour at the ears is the one to judge. The ear's signal still carries the head's own response
// (ear canal, pinna), which a listener's ears add to every sound, loudspeaker or not; dividing
// by the head's diffuse-field power leaves what the chain itself does.
#include "tools/binaural_check/ear_model.h"

#include <fftw3.h>
#include <mysofa.h>

#include <cmath>

namespace chain_check {

bool EarModel::Open(const std::string& sofa, int rate, int angle, int fft) {
    int length = 0, err = 0;
    MYSOFA_EASY* h = mysofa_open_no_norm(sofa.c_str(), static_cast<float>(rate), &length, &err);
    if (h == nullptr) return false;
    // Positive azimuth is to the listener's left.
    auto to_left_ear = [&](float azimuth, std::vector<float>* out) {
        float c[3] = {azimuth, 0.0f, 1.0f};
        mysofa_s2c(c);
        std::vector<float> left(length), right(length);
        float delay_l = 0.0f, delay_r = 0.0f;
        mysofa_getfilter_float(h, c[0], c[1], c[2], left.data(), right.data(), &delay_l, &delay_r);
        // The set carries its delays inside the responses; any extra delay is whole samples.
        const long d = std::lround(delay_l);
        if (d > 0) left.insert(left.begin(), static_cast<size_t>(d), 0.0f);
        *out = left;
    };
    to_left_ear(static_cast<float>(angle), &left_to_left_);
    to_left_ear(static_cast<float>(-angle), &right_to_left_);

    // Diffuse field: the power spectra of every measurement, both ears, averaged. The set's grid
    // holds about as many directions per ring as the ring's circumference allows, so a plain
    // average stands close to one weighted by solid angle.
    const MYSOFA_HRTF* set = h->hrtf;
    const unsigned n = set->N;
    std::vector<double> in(static_cast<size_t>(fft), 0.0);
    std::vector<fftw_complex> spectrum(static_cast<size_t>(fft) / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(fft, in.data(), spectrum.data(), FFTW_ESTIMATE);
    diffuse_.assign(static_cast<size_t>(fft) / 2 + 1, 0.0);
    const unsigned records = set->M * set->R;
    for (unsigned m = 0; m < records; ++m) {
        std::fill(in.begin(), in.end(), 0.0);
        for (unsigned i = 0; i < n && i < static_cast<unsigned>(fft); ++i)
            in[i] = set->DataIR.values[static_cast<size_t>(m) * n + i];
        fftw_execute(plan);
        for (size_t k = 0; k < diffuse_.size(); ++k)
            diffuse_[k] +=
                (spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1]) / records;
    }
    fftw_destroy_plan(plan);
    mysofa_close(h);
    return true;
}

std::vector<double> EarModel::LeftEar(const std::vector<double>& left,
                                      const std::vector<double>& right, size_t from,
                                      size_t n) const {
    std::vector<double> ear(n, 0.0);
    auto add = [&](const std::vector<double>& x, const std::vector<float>& h) {
        for (size_t i = 0; i < n; ++i) {
            double sum = 0.0;
            const size_t t = from + i;
            for (size_t j = 0; j < h.size() && j <= t; ++j) sum += h[j] * x[t - j];
            ear[i] += sum;
        }
    };
    add(left, left_to_left_);
    add(right, right_to_left_);
    return ear;
}

}  // namespace chain_check
