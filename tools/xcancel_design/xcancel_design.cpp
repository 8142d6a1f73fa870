// xcancel_design - derives the crosstalk canceller's 11025 and 22050 Hz filters (and, for the LV2
// plug-in, its 48000, 88200 and 96000 Hz filters) from the 44100 Hz model and prints the source of
// the coefficient tables "KL_warp4" (effects/canceller_table.cpp).
//
//   xcancel_design [output.cpp]     (standard output when no file is named)
//
// The 44100 Hz entries are the reference: for each loudspeaker angle a head-shadow filter (order
// 4) that, together with the delay, models the crosstalk path to the far ear, and a diffuse-field
// equaliser (order 8). At a lower rate the same canceller is wanted, with the same orders (for
// the higher rates see below):
//
// - The head shadow is fitted to the 44100 Hz filter's magnitude over the band the lower rate
//   carries (0 Hz to half its rate), and its numerator scaled so that the gain at 0 Hz equals
//   the reference's exactly.
// - The canceller's gains also depend on the delay, which each rate rounds to its own whole
//   samples; the equaliser, which acts on both channels alike, makes up for it: it is fitted to
//   the 44100 Hz equaliser's magnitude times the ratio of the power the 44100 Hz canceller and
//   the lower-rate canceller pass (see "the lower-rate canceller as a whole" below).
//
// Every fit works the same way:
//
// 1. The target is the minimum-phase response with the wanted magnitude, on the lower rate's unit
//    circle, computed through the real cepstrum with FFTW. A stable, minimum-phase filter of the
//    order can always approach it, and the head shadow keeps the earliest possible timing, as an
//    acoustic path with its bulk delay taken out does. (Fitting the 44100 Hz phase itself over the
//    truncated band drives an eighth-order fit unstable.)
// 2. Steiglitz-McBride: the equation-error least-squares problem B - T A = 0 on a dense grid,
//    solved again and again with the rows weighted by 1 / |A| of the previous pass, converges on
//    the output error B / A - T. LAPACK's dgels solves each pass; a pole that a pass puts beyond
//    the margin is mirrored into the unit circle before the next.
// 3. Lawson reweighting raises the weight where the error is largest and refits, pushing the fit
//    toward the smallest largest error over the band.
//
// An even grid at a high rate has few points in the bass, where an equaliser's poles sit close
// to the circle; where no fit on even grids comes within 1 dB of its target, the equaliser is
// fitted again with the bass followed on a grid spaced evenly in octaves (15 Hz to 1 kHz).
//
// The LV2 plug-in's higher rates should sound as the 44100 Hz canceller does, up to 20 kHz:
//
// - 88200 Hz runs the 44100 Hz filters with every delay doubled, H(z^2) (twice the orders):
//   below 22050 Hz exactly the 44100 Hz canceller.
// - 48000 and 96000 Hz take the most whole samples no longer than the 44100 Hz canceller's
//   delay, and their head shadow candidates include fits to the 44100 Hz crosstalk path itself,
//   magnitude and phase, with the rest of the delay in it; 96000 Hz may also run the 48000 Hz
//   head shadow doubled. Of all candidates the one whose canceller gains stay closest to 44100
//   Hz's, up to 20 kHz, is kept.
//
// Head-shadow filters are judged after rounding to single precision, as the canceller stores them.
// The program reports each fit's largest error and pole radius, and how far the lower-rate
// canceller's gains stay from the 44100 Hz canceller's, on standard error, and stops with an
// error if any filter has a pole beyond the margin. Everything is deterministic: the same
// libraries give the same table byte for byte.
#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C" void dgeev_(const char* jobvl, const char* jobvr, const int* n, double* a,
                       const int* lda, double* wr, double* wi, double* vl, const int* ldvl,
                       double* vr, const int* ldvr, double* work, const int* lwork, int* info);
extern "C" void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a,
                       const int* lda, double* b, const int* ldb, double* work, const int* lwork,
                       int* info);

namespace {

using cd = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

// ---- the 44100 Hz reference model, exactly as published -----------------------------------

constexpr int kAngles = 4;
constexpr int kShadowOrder = 4;
constexpr int kEqOrder = 8;
constexpr int kRefRate = 44100;

// Equaliser order at a design rate. Above 44100 Hz the same bass and presence features sit in a
// narrower part of the band, and eight poles cannot follow them within the pole margin: the
// LV2 plug-in's higher rates use twelve.
// Above 44100 Hz the same bass and presence features sit in a narrower part of the band, where
// one fit does not always converge within the pole margin. Each higher-rate record therefore
// tries fits on two grids (and its equaliser of three orders) and keeps the best: the head
// shadow whose canceller gains stay closest to 44100 Hz's, then the equaliser (DesignEntry).
// The table stores the higher rates' equalisers at order 12, a lower order padded with zeros.
constexpr int kHighRateGrids[] = {512, 1024, 2048};
constexpr int kHighRateEqOrders[] = {8, 12};
constexpr int kHighRateEqOrder = 12;
// Twice the reference rate runs the reference filters with every delay doubled, H(z^2): the
// same response below 22050 Hz, exactly, at twice the order.
constexpr int kDoubledRate = 2 * kRefRate;
int EqOrderFor(double rate) {
    if (rate == kDoubledRate) return 2 * kEqOrder;
    return rate > kRefRate ? kHighRateEqOrder : kEqOrder;
}
// 96000 Hz may run the 48000 Hz head shadow doubled likewise.
int ShadowOrderFor(double rate) {
    return rate == kDoubledRate || rate == 96000.0 ? 2 * kShadowOrder : kShadowOrder;
}

const char* const kRefDelay[kAngles] = {"3.487", "7.018", "10.628", "14.171"};

const char* const kRefShadowB[kAngles][kShadowOrder + 1] = {
    {"0.33095178", "-0.783799827", "0.462915301", "0.127658144", "-0.136189237"},
    {"0.222111255", "-0.556626558", "0.403060436", "-0.0113855703", "-0.0561024398"},
    {"0.159905866", "-0.430492669", "0.380023837", "-0.100530364", "-0.00825347006"},
    {"0.121210493", "-0.344133347", "0.335438371", "-0.118254393", "0.00595605001"},
};
const char* const kRefShadowA[kAngles][kShadowOrder + 1] = {
    {"1", "-3.04690742", "3.30457544", "-1.42654693", "0.170841411"},
    {"1", "-3.25602388", "3.89339185", "-1.99221396", "0.356170714"},
    {"1", "-3.41140628", "4.34573698", "-2.4394958", "0.505998909"},
    {"1", "-3.573843", "4.81955051", "-2.90769267", "0.662266433"},
};
const char* const kRefEqB[kAngles][kEqOrder + 1] = {
    {"0.9770547382308319", "-6.027374299205481", "16.41511771357239", "-25.847297472033283",
     "25.838153496330808", "-16.887564936931977", "7.104593016674153", "-1.7778489282366694",
     "0.2051767807437554"},
    {"0.8969782952606045", "-5.605386033287057", "15.544050130085212", "-25.053526380267066",
     "25.754459853747253", "-17.349815308941007", "7.502694780289874", "-1.907922575366737",
     "0.2184719041898547"},
    {"0.8842178146906183", "-5.680690490190513", "16.253613820762933", "-27.122038170026467",
     "28.9481061089057", "-20.289054073105472", "9.137648621828646", "-2.420416720315227",
     "0.2886195063206453"},
    {"0.9092971498139025", "-5.614084925651692", "15.315305663960816", "-24.105471539747583",
     "23.910920082257306", "-15.259300568761475", "6.081651399914493", "-1.3685467361122143",
     "0.1302459915232578"},
};
const char* const kRefEqA[kAngles][kEqOrder + 1] = {
    {"1", "-6.3028366323047225", "17.80271355463648", "-29.674976178885455", "32.209563812240894",
     "-23.494217934907926", "11.300998545000793", "-3.2788552280845638", "0.4376199971024137"},
    {"1", "-6.3223890662157265", "17.92842030148065", "-30.000039415386148", "32.6402041066347",
     "-23.786219627101634", "11.369901111375675", "-3.2548964167836902", "0.4250234447983735"},
    {"1", "-6.401374086932325", "18.370865348483335", "-31.06895297499731", "34.09073971899762",
     "-24.989899276221493", "11.988100491030211", "-3.439690709538354", "0.4502177717751263"},
    {"1", "-6.039260023896622", "16.16693982719772", "-25.174559999115523", "25.08534627323326",
     "-16.485176084953512", "7.0197144869917665", "-1.7783984470921368", "0.205410667015526"},
};

// The other rates and their delays (stored value; the canceller rounds it to whole samples).
// The first two are the player's lower rates, with the 44100 Hz model's delay scaled to the
// rate. The others are the LV2 plug-in's, whose table pairs them with the 44100 Hz reference
// and which should sound as the 44100 Hz canceller does, whose delays are 3, 7, 11 and 14 whole
// samples (68 to 317 us). Each higher rate takes the most whole samples that are no longer, and
// its head shadow takes up the rest (FitShadowPath); at 88200 Hz that is exactly twice as many.
// The model's own delay would round elsewhere (at 10 degrees, 4 samples at 48000 Hz are 83 us
// against 68 us) and move the recursion's gains by up to 1.9 dB.
constexpr int kDesignCount = 5;
constexpr int kPlayerDesigns = 2;
constexpr int kDesignRates[kDesignCount] = {11025, 22050, 48000, 88200, 96000};
const char* const kDesignDelay[kDesignCount][kAngles] = {
    {"0.872", "1.754", "2.657", "3.543"}, {"1.744", "3.509", "5.314", "7.085"},
    {"3.0", "7.0", "11.0", "15.0"},       {"6.0", "14.0", "22.0", "28.0"},
    {"6.0", "15.0", "23.0", "30.0"},
};

// ---- filters -------------------------------------------------------------------------------

struct Filter {
    std::vector<double> b, a;  // a[0] = 1
};

cd Response(const Filter& f, double w) {
    const cd z1 = std::polar(1.0, -w);  // z^-1
    cd num = 0.0, den = 0.0, p = 1.0;
    for (size_t n = 0; n < f.b.size(); ++n) {
        num += f.b[n] * p;
        den += f.a[n] * p;
        p *= z1;
    }
    return num / den;
}

double ParseNumber(const char* s) {
    return std::strtod(s, nullptr);
}

// A stored delay as the canceller uses it: the float rounded half away from zero.
int WholeSamples(const char* s) {
    return static_cast<int>(std::lround(std::strtof(s, nullptr)));
}

Filter ParseFilter(const char* const* b, const char* const* a, int order) {
    Filter f;
    for (int i = 0; i <= order; ++i) {
        f.b.push_back(ParseNumber(b[i]));
        f.a.push_back(ParseNumber(a[i]));
    }
    return f;
}

// Rounds every coefficient to single precision, as the canceller stores head-shadow filters.
Filter ToFloat(const Filter& f) {
    Filter g = f;
    for (double& v : g.b) v = static_cast<float>(v);
    for (double& v : g.a) v = static_cast<float>(v);
    return g;
}

// Schur-Cohn step-down: true when every root of a (a[0] != 0) lies strictly inside |z| < r.
bool PolesInside(const std::vector<double>& a_in, double r) {
    std::vector<double> a(a_in.size());
    for (size_t k = 0; k < a.size(); ++k) a[k] = a_in[k] / std::pow(r, static_cast<double>(k));
    for (size_t m = a.size() - 1; m >= 1; --m) {
        const double k = a[m] / a[0];
        if (!(std::fabs(k) < 1.0)) return false;
        std::vector<double> next(m);
        for (size_t i = 0; i < m; ++i) next[i] = (a[i] - k * a[m - i]) / (1.0 - k * k);
        a = next;
    }
    return true;
}

// Largest pole radius, found by bisection on PolesInside.
double PoleRadius(const std::vector<double>& a) {
    double lo = 0.0, hi = 4.0;
    for (int i = 0; i < 80; ++i) {
        const double mid = 0.5 * (lo + hi);
        (PolesInside(a, mid) ? hi : lo) = mid;
    }
    return hi;
}

// Pole margin every designed filter keeps (largest pole radius at most this) at 44100 Hz and
// below. A higher rate keeps the same margin in time: a pole of radius r at 44100 Hz decays as
// one of r^(44100 / rate) at that rate, and the same features of the response need it.
constexpr double kPoleLimit = 0.995;
double PoleLimitFor(double rate) {
    return rate > kRefRate ? std::pow(kPoleLimit, kRefRate / rate) : kPoleLimit;
}

// Moves every root of a (a[0] = 1) that lies beyond `r` inside: to its mirror image 1 / conj(p)
// in the unit circle, which changes the magnitude response only by a constant factor, and onto
// radius r if that is still not inside. The roots come from the companion matrix (LAPACK dgeev).
void Stabilize(std::vector<double>& a, double r) {
    const int n = static_cast<int>(a.size()) - 1;
    if (n < 1 || PolesInside(a, r)) return;
    std::vector<double> c(static_cast<size_t>(n) * n, 0.0), wr(n), wi(n), work(8 * n);
    for (int j = 0; j < n; ++j) c[static_cast<size_t>(j) * n] = -a[j + 1] / a[0];  // first row
    for (int i = 1; i < n; ++i) c[static_cast<size_t>(i - 1) * n + i] = 1.0;       // subdiagonal
    const char no = 'N';
    const int one = 1, lwork = 8 * n;
    int info = 0;
    double dummy = 0.0;
    dgeev_(&no, &no, &n, c.data(), &n, wr.data(), wi.data(), &dummy, &one, &dummy, &one,
           work.data(), &lwork, &info);
    if (info != 0) return;
    std::vector<cd> poly{1.0};
    for (int i = 0; i < n; ++i) {
        cd p(wr[i], wi[i]);
        if (std::abs(p) > r) p = 1.0 / std::conj(p);
        if (std::abs(p) > r) p *= r / std::abs(p);
        std::vector<cd> next(poly.size() + 1, 0.0);
        for (size_t k = 0; k < poly.size(); ++k) {
            next[k] += poly[k];
            next[k + 1] -= p * poly[k];
        }
        poly = next;
    }
    for (int k = 0; k <= n; ++k) a[k] = poly[k].real();
}

// ---- fitting -------------------------------------------------------------------------------

struct Grid {
    std::vector<double> w;  // radians per sample at the design rate
    std::vector<cd> target;
};

// Weighted linear least squares: min |W (M x - y)|, M complex K x P with real unknowns x.
std::vector<double> SolveLeastSquares(const std::vector<std::vector<cd>>& m,
                                      const std::vector<cd>& y, const std::vector<double>& wt) {
    const int k = static_cast<int>(y.size());
    const int p = static_cast<int>(m[0].size());
    const int rows = 2 * k;
    std::vector<double> a(static_cast<size_t>(rows) * p), rhs(rows);
    for (int i = 0; i < k; ++i) {
        for (int j = 0; j < p; ++j) {
            a[static_cast<size_t>(j) * rows + 2 * i] = wt[i] * m[i][j].real();
            a[static_cast<size_t>(j) * rows + 2 * i + 1] = wt[i] * m[i][j].imag();
        }
        rhs[2 * i] = wt[i] * y[i].real();
        rhs[2 * i + 1] = wt[i] * y[i].imag();
    }
    const char trans = 'N';
    const int nrhs = 1;
    int info = 0, lwork = -1;
    double query = 0.0;
    dgels_(&trans, &rows, &p, &nrhs, a.data(), &rows, rhs.data(), &rows, &query, &lwork, &info);
    lwork = static_cast<int>(query);
    std::vector<double> work(static_cast<size_t>(lwork));
    dgels_(&trans, &rows, &p, &nrhs, a.data(), &rows, rhs.data(), &rows, work.data(), &lwork,
           &info);
    if (info != 0) {
        std::fprintf(stderr, "xcancel_design: dgels failed (%d)\n", info);
        std::exit(1);
    }
    rhs.resize(static_cast<size_t>(p));
    return rhs;
}

// Steiglitz-McBride fit of an order-n filter to the complex target, with Lawson reweighting.
// Each pass keeps its poles within `pass_limit` (by default as far inside the final limit as the
// limit is from the circle, so that the reweighting has room).
Filter FitComplex(const Grid& g, int n, double limit, double pass_limit = 0.0) {
    if (pass_limit == 0.0) pass_limit = limit - (1.0 - limit);
    const size_t k = g.w.size();
    std::vector<std::vector<cd>> m(k, std::vector<cd>(2 * n + 1));
    for (size_t i = 0; i < k; ++i) {
        for (int j = 0; j <= n; ++j) m[i][j] = std::polar(1.0, -g.w[i] * j);  // b_j
        for (int j = 1; j <= n; ++j) m[i][n + j] = -g.target[i] * std::polar(1.0, -g.w[i] * j);
    }
    Filter f;
    f.a.assign(n + 1, 0.0);
    f.a[0] = 1.0;
    std::vector<double> lawson(k, 1.0);
    auto solve = [&]() {
        std::vector<double> wt(k);
        for (size_t i = 0; i < k; ++i) {
            cd den = 0.0;
            for (int j = 0; j <= n; ++j) den += f.a[j] * std::polar(1.0, -g.w[i] * j);
            wt[i] = std::sqrt(lawson[i]) / std::abs(den);
        }
        const std::vector<double> x = SolveLeastSquares(m, g.target, wt);
        f.b.assign(x.begin(), x.begin() + n + 1);
        for (int j = 1; j <= n; ++j) f.a[j] = x[n + j];
        // An equation-error pass can put a pole outside: mirror it in, the next pass refits.
        Stabilize(f.a, pass_limit);
    };
    for (int pass = 0; pass < 30; ++pass) solve();
    // Lawson: raise the weight where the output error is largest, then refit.
    // A pass that would move a pole beyond the margin ends the reweighting with the fit before.
    for (int pass = 0; pass < 20; ++pass) {
        double sum = 0.0;
        for (size_t i = 0; i < k; ++i) {
            lawson[i] *= std::abs(Response(f, g.w[i]) - g.target[i]) + 1e-12;
            sum += lawson[i];
        }
        for (double& v : lawson) v *= static_cast<double>(k) / sum;
        const Filter before = f;
        for (int inner = 0; inner < 3; ++inner) solve();
        if (PoleRadius(f.a) > limit) {
            f = before;
            break;
        }
    }
    return f;
}

// The minimum-phase response with the target's magnitude, on the grid (real cepstrum).
std::vector<cd> MinimumPhase(const std::vector<double>& magnitude_at_bin, int fft) {
    const int half = fft / 2 + 1;
    std::vector<double> cep(fft);
    std::vector<fftw_complex> spectrum(half);
    for (int i = 0; i < half; ++i) {
        spectrum[i][0] = std::log(std::max(magnitude_at_bin[i], 1e-12));
        spectrum[i][1] = 0.0;
    }
    fftw_plan inv = fftw_plan_dft_c2r_1d(fft, spectrum.data(), cep.data(), FFTW_ESTIMATE);
    fftw_execute(inv);
    fftw_destroy_plan(inv);
    for (double& c : cep) c /= fft;
    // Fold the anticausal part onto the causal one.
    for (int i = 1; i < fft / 2; ++i) {
        cep[i] *= 2.0;
        cep[fft - i] = 0.0;
    }
    fftw_plan fwd = fftw_plan_dft_r2c_1d(fft, cep.data(), spectrum.data(), FFTW_ESTIMATE);
    fftw_execute(fwd);
    fftw_destroy_plan(fwd);
    std::vector<cd> out(half);
    for (int i = 0; i < half; ++i) out[i] = std::exp(cd(spectrum[i][0], spectrum[i][1]));
    return out;
}

struct Design {
    Filter filter;
    double error;  // largest error of the fit over its band (dB, or a ratio where stated)
};

// A magnitude wanted at the design rate: `of(f_hz)`.
using Magnitude = std::function<double(double)>;

// Fits an order-n filter at `rate` to the magnitude `target` over 0 Hz to half the rate, with
// the minimum phase of that magnitude; the error is the largest magnitude difference in dB.
// The grid has `points` + 1 frequencies (512, 1024 or 2048), evenly spaced; with `bass` it also
// has kBassPoints frequencies spaced evenly in octaves from 15 Hz to 1 kHz, where an even grid
// at a high rate has only a few points to follow an equaliser's bass.
constexpr int kBassPoints = 96;
Design FitMagnitude(const Magnitude& target, int n, double rate, int points = 512,
                    bool bass = false) {
    // The minimum phase on a finer transform when the bass is followed: its bins must resolve
    // the lowest grid frequencies.
    const int kFft = bass ? 65536 : 8192;
    const int kPoints = points;
    std::vector<double> mag(kFft / 2 + 1);
    for (int i = 0; i <= kFft / 2; ++i) mag[i] = target(rate * i / kFft);
    const std::vector<cd> mp = MinimumPhase(mag, kFft);
    Grid g;
    for (int i = 0; i <= kPoints; ++i) {
        g.w.push_back(kPi * i / kPoints);
        g.target.push_back(mp[static_cast<size_t>(i) * (kFft / 2) / kPoints]);
    }
    for (int i = 0; bass && i < kBassPoints; ++i) {
        const double f_hz = 15.0 * std::pow(1000.0 / 15.0, i / (kBassPoints - 1.0));
        const auto bin = static_cast<size_t>(std::lround(f_hz / rate * kFft));
        g.w.push_back(2.0 * kPi * static_cast<double>(bin) / kFft);
        g.target.push_back(mp[bin]);
    }
    // A bass equaliser's poles sit close to the circle: its passes may go up to the limit itself.
    const double limit = PoleLimitFor(rate);
    Design d{FitComplex(g, n, limit, bass ? limit : 0.0), 0.0};
    // The error is judged on a grid four times finer, band edges included; at a higher rate up
    // to 20 kHz, where hearing and the model end.
    for (int i = 0; i <= 4 * kPoints; ++i) {
        const double w = kPi * i / (4 * kPoints);
        if (rate > kRefRate && w * rate / (2.0 * kPi) > 20000.0) break;
        const double ratio = std::abs(Response(d.filter, w)) / target(w * rate / (2.0 * kPi));
        d.error = std::max(d.error, std::fabs(20.0 * std::log10(ratio)));
    }
    // The bass is judged on its own octave-spaced grid, from 20 Hz.
    for (int i = 0; bass && i <= 4 * kBassPoints; ++i) {
        const double f_hz = 20.0 * std::pow(1000.0 / 20.0, i / (4.0 * kBassPoints));
        const double ratio = std::abs(Response(d.filter, 2.0 * kPi * f_hz / rate)) / target(f_hz);
        d.error = std::max(d.error, std::fabs(20.0 * std::log10(ratio)));
    }
    if (PoleRadius(d.filter.a) > PoleLimitFor(rate)) {
        std::fprintf(stderr, "xcancel_design: no stable fit (rate %g, order %d)\n", rate, n);
        std::exit(1);
    }
    return d;
}

// The magnitude of a 44100 Hz filter at frequency f_hz; above g_ref_top_hz (only a higher rate's
// band reaches there) it holds its value there: the model ends at half its rate. The higher
// rates try holding from 20 kHz (its last kilohertz bends toward the edge) and from the edge.
constexpr double kRefTopsHz[] = {20000.0, kRefRate / 2.0};
double g_ref_top_hz = kRefRate / 2.0;
double ReferenceGain(const Filter& ref, double f_hz) {
    return std::abs(Response(ref, 2.0 * kPi * std::min(f_hz, g_ref_top_hz) / kRefRate));
}

Magnitude ReferenceMagnitude(const Filter& ref) {
    return [ref](double f_hz) { return ReferenceGain(ref, f_hz); };
}

// ---- the lower-rate canceller as a whole --------------------------------------------------
//
// The canceller's crosstalk path at 44100 Hz is G(f) = H(f) e^(-j 2 pi f D / 44100): the head
// shadow after D whole samples. A lower rate rounds its delay to its own whole samples, which
// reach the far ear at another time (20 degrees: 7 samples at 44100 Hz are 158.7 us, 4 at
// 22050 Hz are 181.4 us). What a listener hears of the canceller are its gains, and they depend
// on G's phase as much as on its magnitude:
//
//   direct 1 / (1 - G^2) and cross -G / (1 - G^2) (a signal in one channel),
//   common mode 1 / (1 + G) (a centred source), difference mode 1 / (1 - G).
//
// With the 44100 Hz head shadow's magnitude but its own timing, the 22050 Hz canceller at 20
// degrees passes 1 dB less at 3 kHz. Folding the delay difference into the head shadow's phase,
// H(f) e^(j 2 pi f (D_low / rate - D / 44100)), would cure it, but where the lower rate's delay is
// the longer one that response leads the minimum-phase filter of its magnitude, and no causal
// filter lags less than that: a fit can only trade errors in the gains for errors in the
// magnitude, and such fits cost the listener up to 3 dB of separation below 1 kHz with the
// measured head. The head shadow therefore keeps the 44100 Hz magnitude (the separation it gives
// is the model's), and the equaliser, which acts on both channels alike, restores the power the
// canceller passes (DesignEqualizer).
constexpr double kPathBandHz = 8000.0;  // the band where the canceller works
constexpr double kHighRateGainsTopHz = 20000.0;

// The canceller's gains at w (radians per sample) for the head shadow h after d samples:
// direct, cross, common mode and difference mode, in dB.
constexpr int kGains = 4;
std::array<double, kGains> CancellerGainsDb(const Filter& h, int d, double w) {
    const cd g = Response(h, w) * std::polar(1.0, -w * d);
    const cd one = 1.0;
    const cd v[kGains] = {one / (one - g * g), g / (one - g * g), one / (one + g), one / (one - g)};
    std::array<double, kGains> out{};
    for (int i = 0; i < kGains; ++i) out[i] = 20.0 * std::log10(std::abs(v[i]));
    return out;
}

// The power the canceller passes at w, summed over both outputs for a signal in one channel:
// |direct|^2 + |cross|^2, the same for every pair of uncorrelated input signals.
double CancellerPower(const Filter& h, int d, double w) {
    const std::array<double, kGains> g = CancellerGainsDb(h, d, w);
    return std::pow(10.0, g[0] / 10.0) + std::pow(10.0, g[1] / 10.0);
}

// The largest difference of the canceller's direct and common-mode gains, with the head shadow
// h after d_low samples and then the equaliser eq if there is one, from the 44100 Hz canceller's
// (with eq_ref if eq is given), from 20 Hz to 8 kHz or just below half the rate, in dB.
double GainsError(const Filter& h, const Filter* eq, const Filter& ref, const Filter* eq_ref,
                  int d_ref, int d_low, double rate) {
    double worst = 0.0;
    // Above the reference rate, up to 20 kHz: where the treble rejoins (Smooth) or the
    // canceller's upper peaks sit, the rate should sound as 44100 Hz does too.
    const double top = rate > kRefRate ? kHighRateGainsTopHz : std::min(kPathBandHz, 0.49 * rate);
    for (int i = 0; i <= 400; ++i) {
        const double f_hz = 20.0 + (top - 20.0) * i / 400;
        const double w_low = 2.0 * kPi * f_hz / rate, w_ref = 2.0 * kPi * f_hz / kRefRate;
        const std::array<double, kGains> low = CancellerGainsDb(h, d_low, w_low);
        const std::array<double, kGains> hi = CancellerGainsDb(ref, d_ref, w_ref);
        double eq_db = 0.0;
        if (eq != nullptr)
            eq_db = 20.0 *
                    std::log10(std::abs(Response(*eq, w_low)) / std::abs(Response(*eq_ref, w_ref)));
        for (int j : {0, 2}) worst = std::max(worst, std::fabs(low[j] + eq_db - hi[j]));
    }
    return worst;
}

// The lower-rate equaliser: the 44100 Hz equaliser's magnitude times the ratio of the power the
// two cancellers pass (CancellerPower), so that equaliser and recursion together pass what they
// pass at 44100 Hz; the ratio is smoothed, held within +-3 dB, and above 8 kHz, where the
// canceller does little, at its value there; the product is held within -5.8 and +4.8 dB.
// Fitted like every equaliser (FitMagnitude).
Design DesignEqualizer(const Filter& eq_ref, const Filter& shadow_ref, int d_ref,
                       const Filter& shadow_low, int d_low, double rate, int order = kEqOrder,
                       int points = 512, bool compensate = true, bool bass = false) {
    auto log_ratio = [&](double f_hz) {
        if (!compensate) return 0.0;  // the 44100 Hz equaliser's magnitude alone
        const double f = std::min(f_hz, kPathBandHz);
        return 0.5 * std::log(CancellerPower(shadow_ref, d_ref, 2.0 * kPi * f / kRefRate) /
                              CancellerPower(shadow_low, d_low, 2.0 * kPi * f / rate));
    };
    const Magnitude target = [&](double f_hz) {
        // Smoothed over a third of an octave: an eighth-order equaliser follows the trend, and
        // a narrow wiggle is no colour a listener hears.
        constexpr int kSteps = 16;
        double sum = 0.0;
        constexpr int kMiddle = kSteps / 2;
        for (int i = 0; i <= kSteps; ++i)
            sum += log_ratio(std::max(f_hz, 20.0) * std::pow(2.0, (i - kMiddle) / (3.0 * kSteps)));
        const double ratio = std::exp(sum / (kSteps + 1));
        // An equaliser stays within -6 and +5 dB: the target keeps a little inside.
        const double gain =
            ReferenceGain(eq_ref, f_hz) * std::clamp(ratio, 1.0 / std::sqrt(2.0), std::sqrt(2.0));
        return std::clamp(gain, std::pow(10.0, -5.8 / 20.0), std::pow(10.0, 4.8 / 20.0));
    };
    return FitMagnitude(target, order, rate, points, bass);
}

struct EntryDesign {
    Design shadow;           // error: largest magnitude difference from 44100 Hz's (dB)
    Design equalizer;        // error: largest difference from its target (dB)
    double plain_error;      // GainsError without the equalisers
    double equalized_error;  // GainsError with them
};

// One lower-rate angle record: the head shadow fitted to the 44100 Hz magnitude with its gain at
// 0 Hz made exact (in the bass, where the crosstalk is strongest and the canceller works best,
// the model keeps the reference's crosstalk level) and rounded to single precision as the
// canceller keeps it; then its equaliser.
// A head shadow fitted on a grid of `points`, its gain at 0 Hz made exact, in single precision.
Design FitShadow(const Filter& shadow_ref, double rate, int points) {
    Design d{};
    Filter h = FitMagnitude(ReferenceMagnitude(shadow_ref), kShadowOrder, rate, points).filter;
    const double dc = std::abs(Response(shadow_ref, 0.0)) / std::abs(Response(h, 0.0));
    for (double& v : h.b) v *= dc;
    d.filter = ToFloat(h);
    for (int i = 0; i <= 4096; ++i) {
        const double w = kPi * i / 4096;
        const double ratio =
            std::abs(Response(d.filter, w)) / ReferenceGain(shadow_ref, w * rate / (2.0 * kPi));
        d.error = std::max(d.error, std::fabs(20.0 * std::log10(ratio)));
    }
    return d;
}

// The reference filter with every delay doubled: b(z^2) / a(z^2).
Filter Doubled(const Filter& f) {
    Filter g;
    for (size_t i = 0; i < f.b.size(); ++i) {
        g.b.push_back(f.b[i]);
        g.a.push_back(f.a[i]);
        if (i + 1 < f.b.size()) {
            g.b.push_back(0.0);
            g.a.push_back(0.0);
        }
    }
    return g;
}

// A head shadow fitted to the 44100 Hz crosstalk path itself, magnitude and phase, from 0 to
// 20 kHz (above, it is free): the reference shadow after the part of the 44100 Hz delay that
// the rate's whole samples leave out (d_low / rate at most d_ref / 44100). Gain at 0 Hz exact,
// single precision. The error is the magnitude's, as FitShadow's.
Design FitShadowPath(const Filter& shadow_ref, int d_ref, int d_low, double rate, int points,
                     bool bass) {
    const double lag = static_cast<double>(d_ref) / kRefRate - d_low / rate;  // seconds, >= 0
    Grid g;
    for (int i = 0; i <= points; ++i) {
        const double w = kPi * i / points;
        const double f_hz = w * rate / (2.0 * kPi);
        if (f_hz > kHighRateGainsTopHz) break;
        g.w.push_back(w);
        g.target.push_back(Response(shadow_ref, 2.0 * kPi * f_hz / kRefRate) *
                           std::polar(1.0, -2.0 * kPi * f_hz * lag));
    }
    // The bass on its own octave-spaced grid as well: there the crosstalk is strongest and the
    // recursion's gains hang on the path's timing most.
    for (int i = 0; bass && i < kBassPoints; ++i) {
        const double f_hz = 15.0 * std::pow(1000.0 / 15.0, i / (kBassPoints - 1.0));
        g.w.push_back(2.0 * kPi * f_hz / rate);
        g.target.push_back(Response(shadow_ref, 2.0 * kPi * f_hz / kRefRate) *
                           std::polar(1.0, -2.0 * kPi * f_hz * lag));
    }
    Filter h = FitComplex(g, kShadowOrder, PoleLimitFor(rate));
    const double dc = std::abs(Response(shadow_ref, 0.0)) / std::abs(Response(h, 0.0));
    for (double& v : h.b) v *= dc;
    Design d{ToFloat(h), 0.0};
    for (int i = 0; i <= 4096; ++i) {
        const double f_hz = kHighRateGainsTopHz * i / 4096;
        const double ratio = std::abs(Response(d.filter, 2.0 * kPi * f_hz / rate)) /
                             std::abs(Response(shadow_ref, 2.0 * kPi * f_hz / kRefRate));
        d.error = std::max(d.error, std::fabs(20.0 * std::log10(ratio)));
    }
    return d;
}

// `half`: the head shadow designed for half the rate and its delay, when there is one.
struct HalfRateShadow {
    const Filter* shadow = nullptr;
    int delay = 0;
};

EntryDesign DesignEntry(const Filter& shadow_ref, const Filter& eq_ref, int d_ref, int d_low,
                        double rate, HalfRateShadow half = {}) {
    EntryDesign e{};
    if (rate == kDoubledRate && d_low == 2 * d_ref) {
        e.shadow = Design{Doubled(shadow_ref), 0.0};
        e.equalizer = Design{Doubled(eq_ref), 0.0};
    } else if (rate <= kRefRate) {
        e.shadow = FitShadow(shadow_ref, rate, 512);
        e.equalizer = DesignEqualizer(eq_ref, shadow_ref, d_ref, e.shadow.filter, d_low, rate);
    } else {
        double best = 1e300, best_top = kRefTopsHz[0];
        for (double top : kRefTopsHz) {
            g_ref_top_hz = top;
            for (int points : kHighRateGrids) {
                const Design d = FitShadow(shadow_ref, rate, points);
                const double gains =
                    GainsError(d.filter, nullptr, shadow_ref, nullptr, d_ref, d_low, rate);
                if (PoleRadius(d.filter.a) <= PoleLimitFor(rate) && gains < best) {
                    best = gains;
                    best_top = top;
                    e.shadow = d;
                }
            }
        }
        // Half the rate's head shadow with its delays doubled plays at this rate exactly what it
        // plays there.
        if (half.shadow != nullptr && 2 * half.delay == d_low) {
            const Design d{Doubled(*half.shadow), 0.0};
            const double gains =
                GainsError(d.filter, nullptr, shadow_ref, nullptr, d_ref, d_low, rate);
            if (gains < best) {
                best = gains;
                e.shadow = d;
            }
        }
        // Where the rate's delay is no longer than the reference's, the shadow can take up the
        // difference and follow the reference path's phase too.
        if (d_low / rate <= static_cast<double>(d_ref) / kRefRate) {
            for (bool bass : {false, true}) {
                for (int points : kHighRateGrids) {
                    const Design d = FitShadowPath(shadow_ref, d_ref, d_low, rate, points, bass);
                    const double gains =
                        GainsError(d.filter, nullptr, shadow_ref, nullptr, d_ref, d_low, rate);
                    if (PoleRadius(d.filter.a) <= PoleLimitFor(rate) && gains < best) {
                        best = gains;
                        e.shadow = d;
                    }
                }
            }
        }
        g_ref_top_hz = best_top;
        // The equaliser: with the power the two cancellers pass made up for, or, where that
        // target cannot be followed, the 44100 Hz equaliser's magnitude alone. Of the fits
        // within 1 dB of their target, the one whose canceller gains stay closest to 44100 Hz's;
        // without any, the closest fit.
        double best_gains = 1e300;
        e.equalizer.error = 1e300;
        for (bool compensate : {true, false}) {
            for (int order : kHighRateEqOrders) {
                for (int points : {512, 1024}) {
                    const Design q = DesignEqualizer(eq_ref, shadow_ref, d_ref, e.shadow.filter,
                                                     d_low, rate, order, points, compensate);
                    const double gains = GainsError(e.shadow.filter, &q.filter, shadow_ref, &eq_ref,
                                                    d_ref, d_low, rate);
                    const bool fits = q.error <= 1.0, best_fits = e.equalizer.error <= 1.0;
                    if ((fits && (!best_fits || gains < best_gains)) ||
                        (!fits && !best_fits && q.error < e.equalizer.error)) {
                        e.equalizer = q;
                        best_gains = gains;
                    }
                }
            }
        }
        // Where no even grid gives a fit within 1 dB, the even grid's few points in the bass are
        // the cause: the fits are tried again with the bass followed on its own grid.
        for (bool compensate : {true, false}) {
            for (int order : kHighRateEqOrders) {
                if (e.equalizer.error <= 1.0) break;
                const Design q = DesignEqualizer(eq_ref, shadow_ref, d_ref, e.shadow.filter, d_low,
                                                 rate, order, 1024, compensate, true);
                const double gains =
                    GainsError(e.shadow.filter, &q.filter, shadow_ref, &eq_ref, d_ref, d_low, rate);
                if (q.error < e.equalizer.error) {
                    e.equalizer = q;
                    best_gains = gains;
                }
            }
        }
        e.equalizer.filter.b.resize(EqOrderFor(rate) + 1, 0.0);
        e.equalizer.filter.a.resize(EqOrderFor(rate) + 1, 0.0);
        e.shadow.filter.b.resize(ShadowOrderFor(rate) + 1, 0.0);
        e.shadow.filter.a.resize(ShadowOrderFor(rate) + 1, 0.0);
    }
    e.plain_error = GainsError(e.shadow.filter, nullptr, shadow_ref, nullptr, d_ref, d_low, rate);
    e.equalized_error =
        GainsError(e.shadow.filter, &e.equalizer.filter, shadow_ref, &eq_ref, d_ref, d_low, rate);
    if (PoleRadius(e.shadow.filter.a) > PoleLimitFor(rate)) {
        std::fprintf(stderr, "xcancel_design: no stable head shadow (rate %g)\n", rate);
        std::exit(1);
    }
    return e;
}

// ---- printing ------------------------------------------------------------------------------

std::string FloatText(double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<float>(v));
    std::string s = buf;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s + "f";
}

std::string DoubleText(double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string s = buf;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// A published number as published (with an f suffix for floats).
std::string Verbatim(const char* s, bool is_float) {
    std::string t = s;
    if (t.find_first_of(".e") == std::string::npos) t += ".0";
    return is_float ? t + "f" : t;
}

struct Entry {
    std::vector<std::string> delay;                        // per angle
    std::vector<std::vector<std::string>> sb, sa, eb, ea;  // per angle
};

void PrintArray(std::FILE* out, const char* type, const std::string& name,
                const std::vector<std::string>& values) {
    std::fprintf(out, "constexpr %s %s[] = {", type, name.c_str());
    size_t col = 100;
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string item = values[i] + (i + 1 < values.size() ? "," : "");
        if (col + item.size() + 1 > 96) {
            std::fprintf(out, "\n    %s", item.c_str());
            col = 4 + item.size();
        } else {
            std::fprintf(out, " %s", item.c_str());
            col += 1 + item.size();
        }
    }
    std::fprintf(out, "\n};\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::FILE* out = stdout;
    if (argc > 1) {
        out = std::fopen(argv[1], "w");
        if (!out) {
            std::fprintf(stderr, "xcancel_design: cannot write %s\n", argv[1]);
            return 1;
        }
    }
    // Entries in print order: the player's lower rates, the reference, the LV2 plug-in's rates.
    constexpr int kEntries = kDesignCount + 1;
    const int rates[kEntries] = {kDesignRates[0], kDesignRates[1], kRefRate,
                                 kDesignRates[2], kDesignRates[3], kDesignRates[4]};
    const auto entry_of_design = [](int r) { return r < kPlayerDesigns ? r : r + 1; };
    Entry entries[kEntries];

    // The reference entry, verbatim.
    Entry& ref = entries[kPlayerDesigns];
    for (int a = 0; a < kAngles; ++a) {
        ref.delay.push_back(Verbatim(kRefDelay[a], true));
        std::vector<std::string> sb, sa, eb, ea;
        for (int i = 0; i <= kShadowOrder; ++i) {
            sb.push_back(Verbatim(kRefShadowB[a][i], true));
            sa.push_back(Verbatim(kRefShadowA[a][i], true));
        }
        for (int i = 0; i <= kEqOrder; ++i) {
            eb.push_back(Verbatim(kRefEqB[a][i], false));
            ea.push_back(Verbatim(kRefEqA[a][i], false));
        }
        ref.sb.push_back(sb);
        ref.sa.push_back(sa);
        ref.eb.push_back(eb);
        ref.ea.push_back(ea);
    }

    std::fprintf(stderr,
                 "head shadow: largest magnitude error over 0 .. rate/2 (dB), pole radius; "
                 "equaliser: largest error against its target (dB), pole radius; canceller: "
                 "largest difference of the direct and common-mode gains from 44100 Hz's up to "
                 "8 kHz without and with the equalisers (dB)\n");
    std::fprintf(stderr, "%-6s %-6s %-9s %-9s %-9s %-9s %-9s %-9s\n", "rate", "angle", "shadow",
                 "radius", "eq", "radius", "plain", "with eq");
    std::vector<std::array<Filter, kAngles>> shadows(kDesignCount);  // as designed, per rate
    for (int r = 0; r < kDesignCount; ++r) {
        const double rate = kDesignRates[r];
        Entry& e = entries[entry_of_design(r)];
        const auto design = [&](int a) {
            const Filter shadow_ref = ToFloat(ParseFilter(kRefShadowB[a], kRefShadowA[a], 4));
            const Filter eq_ref = ParseFilter(kRefEqB[a], kRefEqA[a], kEqOrder);
            HalfRateShadow half;
            for (int h = 0; h < r; ++h) {
                if (2 * kDesignRates[h] == kDesignRates[r]) {
                    half.shadow = &shadows[h][a];
                    half.delay = WholeSamples(kDesignDelay[h][a]);
                }
            }
            return DesignEntry(shadow_ref, eq_ref, WholeSamples(kRefDelay[a]),
                               WholeSamples(kDesignDelay[r][a]), rate, half);
        };
        for (int a = 0; a < kAngles; ++a) {
            const EntryDesign d = design(a);
            shadows[r][a] = d.shadow.filter;
            const Filter& s = d.shadow.filter;
            const Filter& q = d.equalizer.filter;
            std::fprintf(stderr, "%-6d %-6d %-9.3f %-9.6f %-9.3f %-9.6f %-9.3f %-9.3f\n",
                         kDesignRates[r], 10 + 10 * a, d.shadow.error, PoleRadius(s.a),
                         d.equalizer.error, PoleRadius(q.a), d.plain_error, d.equalized_error);
            e.delay.push_back(Verbatim(kDesignDelay[r][a], true));
            std::vector<std::string> sb, sa, eb, ea;
            for (int i = 0; i <= ShadowOrderFor(rate); ++i) {
                sb.push_back(FloatText(s.b[i]));
                sa.push_back(FloatText(s.a[i]));
            }
            for (int i = 0; i <= EqOrderFor(rate); ++i) {
                eb.push_back(DoubleText(q.b[i]));
                ea.push_back(DoubleText(q.a[i]));
            }
            e.sb.push_back(sb);
            e.sa.push_back(sa);
            e.eb.push_back(eb);
            e.ea.push_back(ea);
        }
    }

    std::fprintf(out,
                 "// canceller_table.cpp - the crosstalk canceller's coefficient table "
                 "\"KL_warp4\".\n"
                 "//\n"
                 "// Generated by tools/xcancel_design (do not edit by hand; run the program and "
                 "commit its\n"
                 "// output). The 44100 Hz entries are the reference model; the 11025 and 22050 "
                 "Hz filters are\n"
                 "// fitted to it over the band each rate carries. \"KL_warp4\" is the player's "
                 "table; the LV2\n"
                 "// plug-in's table pairs the same 44100 Hz entries with 48000, 88200 and 96000 "
                 "Hz filters\n"
                 "// that play what the 44100 Hz canceller plays: at 88200 Hz its own filters with "
                 "doubled\n"
                 "// delays, at 48000 and 96000 Hz filters fitted to its crosstalk path up to 20 "
                 "kHz.\n"
                 "// clang-format off\n"
                 "#include \"effects/canceller_table.h\"\n\n"
                 "namespace tuvo {\n"
                 "namespace {\n");
    for (int r = 0; r < kEntries; ++r) {
        std::fprintf(out, "\n// ---- %d Hz ----\n", rates[r]);
        for (int a = 0; a < kAngles; ++a) {
            const std::string tag = std::to_string(rates[r]) + "_" + std::to_string(10 + 10 * a);
            PrintArray(out, "float", "kShadowB" + tag, entries[r].sb[a]);
            PrintArray(out, "float", "kShadowA" + tag, entries[r].sa[a]);
            PrintArray(out, "double", "kDiffuseB" + tag, entries[r].eb[a]);
            PrintArray(out, "double", "kDiffuseA" + tag, entries[r].ea[a]);
        }
    }
    std::fprintf(out, "\nconstexpr int32_t kRates[] = {%d, %d, %d};\n", rates[0], rates[1],
                 rates[2]);
    std::fprintf(out, "constexpr int32_t kShadowOrders[] = {%d, %d, %d};\n", kShadowOrder,
                 kShadowOrder, kShadowOrder);
    std::fprintf(out, "constexpr int32_t kEqualizerOrders[] = {%d, %d, %d};\n\n", kEqOrder,
                 kEqOrder, kEqOrder);
    const auto print_records = [&](const char* name, int first, int count) {
        std::fprintf(out, "constexpr CancellerAngleRecord %s[] = {\n", name);
        for (int r = first; r < first + count; ++r) {
            for (int a = 0; a < kAngles; ++a) {
                const std::string tag =
                    std::to_string(rates[r]) + "_" + std::to_string(10 + 10 * a);
                std::fprintf(out,
                             "    {%s, kShadowB%s, kShadowA%s, kDiffuseB%s, kDiffuseA%s, nullptr, "
                             "nullptr},\n",
                             entries[r].delay[a].c_str(), tag.c_str(), tag.c_str(), tag.c_str(),
                             tag.c_str());
            }
        }
        std::fprintf(out, "};\n");
    };
    print_records("kRecords", 0, 3);
    std::fprintf(out, "\nconstexpr int32_t kLv2Rates[] = {%d, %d, %d, %d};\n", rates[2], rates[3],
                 rates[4], rates[5]);
    std::fprintf(out, "constexpr int32_t kLv2ShadowOrders[] = {%d, %d, %d, %d};\n",
                 ShadowOrderFor(rates[2]), ShadowOrderFor(rates[3]), ShadowOrderFor(rates[4]),
                 ShadowOrderFor(rates[5]));
    std::fprintf(out, "constexpr int32_t kLv2EqualizerOrders[] = {%d, %d, %d, %d};\n\n",
                 EqOrderFor(rates[2]), EqOrderFor(rates[3]), EqOrderFor(rates[4]),
                 EqOrderFor(rates[5]));
    print_records("kLv2Records", 2, 4);
    std::fprintf(out, "\n}  // namespace\n\n");
    std::fprintf(out,
                 "const CancellerTable kKlWarp4Table = {\n"
                 "    \"KL_warp4\", kTableHasDiffuseField, 3, kRates, %d, 10, 10, kShadowOrders,\n"
                 "    kEqualizerOrders, kRecords,\n"
                 "};\n\n"
                 "const CancellerTable kKlWarp4Lv2Table = {\n"
                 "    \"KL_warp4\", kTableHasDiffuseField, 4, kLv2Rates, %d, 10, 10, "
                 "kLv2ShadowOrders,\n"
                 "    kLv2EqualizerOrders, kLv2Records,\n"
                 "};\n\n"
                 "}  // namespace tuvo\n",
                 kAngles, kAngles);
    if (out != stdout) std::fclose(out);
    return 0;
}
