// xcancel_design - derives the crosstalk canceller's 11025 and 22050 Hz filters from the 44100 Hz
// model and prints the source of the coefficient table "KL_warp4" (effects/canceller_table.cpp).
//
//   xcancel_design [output.cpp]     (standard output when no file is named)
//
// The 44100 Hz entries are the reference: for each loudspeaker angle a head-shadow filter (order
// 4) that, together with the delay, models the crosstalk path to the far ear, and a diffuse-field
// equaliser (order 8). At a lower rate the same acoustic model is wanted, so each filter is fitted
// to the 44100 Hz filter's magnitude response over the band the lower rate carries (0 Hz to half
// its rate), with the same order:
//
// 1. The target is the minimum-phase response with that magnitude, on the lower rate's unit
//    circle, computed through the real cepstrum with FFTW. A stable, minimum-phase filter of the
//    order can always approach it, and the head shadow keeps the earliest possible timing, as an
//    acoustic path with its bulk delay taken out does. (Fitting the 44100 Hz phase itself over the
//    truncated band drives an eighth-order fit unstable.)
// 2. Steiglitz-McBride: the equation-error least-squares problem B - T A = 0 on a dense grid,
//    solved again and again with the rows weighted by 1 / |A| of the previous pass, converges on
//    the output error B / A - T. LAPACK's dgels solves each pass.
// 3. Lawson reweighting raises the weight where the error is largest and refits, pushing the fit
//    toward the smallest largest error over the band.
// 4. A head-shadow numerator is scaled so that the gain at 0 Hz equals the reference's exactly.
//
// Head-shadow filters are judged after rounding to single precision, as the canceller stores them.
// The program reports each fit's largest magnitude error and pole radius on standard error and
// stops with an error if any filter has a pole beyond the margin. Everything is deterministic:
// the same libraries give the same table byte for byte.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// The lower rates and their delays (stored value; the canceller rounds it to whole samples).
constexpr int kDesignRates[2] = {11025, 22050};
const char* const kDesignDelay[2][kAngles] = {
    {"0.872", "1.754", "2.657", "3.543"},
    {"1.744", "3.509", "5.314", "7.085"},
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
Filter FitComplex(const Grid& g, int n) {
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
    };
    for (int pass = 0; pass < 30; ++pass) solve();
    // Lawson: raise the weight where the output error is largest, then refit.
    for (int pass = 0; pass < 20; ++pass) {
        double sum = 0.0;
        for (size_t i = 0; i < k; ++i) {
            lawson[i] *= std::abs(Response(f, g.w[i]) - g.target[i]) + 1e-12;
            sum += lawson[i];
        }
        for (double& v : lawson) v *= static_cast<double>(k) / sum;
        for (int inner = 0; inner < 3; ++inner) solve();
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

// Largest magnitude difference in dB between the fit and the reference over the grid.
double MaxErrorDb(const Filter& fit, const Filter& ref, double rate, const std::vector<double>& w) {
    double worst = 0.0;
    for (double x : w) {
        const double f_hz = x * rate / (2.0 * kPi);
        const double m_ref = std::abs(Response(ref, 2.0 * kPi * f_hz / kRefRate));
        const double m_fit = std::abs(Response(fit, x));
        worst = std::max(worst, std::fabs(20.0 * std::log10(m_fit / m_ref)));
    }
    return worst;
}

// Pole margin every designed filter keeps (largest pole radius at most this).
constexpr double kPoleLimit = 0.995;

struct Design {
    Filter filter;
    double error_db;
};

// Fits an order-n filter at `rate` to the magnitude of `ref` (a 44100 Hz filter); `to_float`
// rounds the result to single precision, `hold_dc` makes its gain at 0 Hz exact.
Design FitToReference(const Filter& ref, int n, double rate, bool to_float, bool hold_dc) {
    constexpr int kFft = 8192;
    constexpr int kPoints = 512;
    std::vector<double> mag(kFft / 2 + 1);
    for (int i = 0; i <= kFft / 2; ++i) {
        const double f_hz = rate * i / kFft;
        mag[i] = std::abs(Response(ref, 2.0 * kPi * f_hz / kRefRate));
    }
    const std::vector<cd> mp = MinimumPhase(mag, kFft);
    Grid g;
    for (int i = 0; i <= kPoints; ++i) {
        g.w.push_back(kPi * i / kPoints);
        g.target.push_back(mp[static_cast<size_t>(i) * (kFft / 2) / kPoints]);
    }
    Design d{FitComplex(g, n), 0.0};
    if (hold_dc) {
        // Hold the level at 0 Hz exactly: in the bass, where the crosstalk is strongest and the
        // canceller works best, the model keeps the reference's crosstalk level.
        const double dc = std::abs(Response(ref, 0.0)) / std::abs(Response(d.filter, 0.0));
        for (double& v : d.filter.b) v *= dc;
    }
    if (to_float) d.filter = ToFloat(d.filter);
    // The error is judged on a grid four times finer, band edges included.
    std::vector<double> check;
    for (int i = 0; i <= 4 * kPoints; ++i) check.push_back(kPi * i / (4 * kPoints));
    d.error_db = MaxErrorDb(d.filter, ref, rate, check);
    if (PoleRadius(d.filter.a) > kPoleLimit) {
        std::fprintf(stderr, "xcancel_design: no stable fit (rate %g, order %d)\n", rate, n);
        std::exit(1);
    }
    return d;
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
    const int rates[3] = {kDesignRates[0], kDesignRates[1], kRefRate};
    Entry entries[3];

    // The reference entry, verbatim.
    Entry& ref = entries[2];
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

    std::fprintf(stderr, "largest magnitude error over 0 .. rate/2 and largest pole radius\n");
    std::fprintf(stderr, "%-6s %-6s %-10s %-10s %-10s %-10s\n", "rate", "angle", "shadow dB",
                 "radius", "eq dB", "radius");
    for (int r = 0; r < 2; ++r) {
        const double rate = kDesignRates[r];
        Entry& e = entries[r];
        for (int a = 0; a < kAngles; ++a) {
            const Filter shadow_ref = ToFloat(ParseFilter(kRefShadowB[a], kRefShadowA[a], 4));
            const Filter eq_ref = ParseFilter(kRefEqB[a], kRefEqA[a], kEqOrder);
            const Design s = FitToReference(shadow_ref, kShadowOrder, rate, true, true);
            const Design q = FitToReference(eq_ref, kEqOrder, rate, false, false);
            std::fprintf(stderr, "%-6d %-6d %-10.4f %-10.6f %-10.4f %-10.6f\n", kDesignRates[r],
                         10 + 10 * a, s.error_db, PoleRadius(s.filter.a), q.error_db,
                         PoleRadius(q.filter.a));
            e.delay.push_back(Verbatim(kDesignDelay[r][a], true));
            std::vector<std::string> sb, sa, eb, ea;
            for (int i = 0; i <= kShadowOrder; ++i) {
                sb.push_back(FloatText(s.filter.b[i]));
                sa.push_back(FloatText(s.filter.a[i]));
            }
            for (int i = 0; i <= kEqOrder; ++i) {
                eb.push_back(DoubleText(q.filter.b[i]));
                ea.push_back(DoubleText(q.filter.a[i]));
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
                 "// fitted to it over the band each rate carries.\n"
                 "// clang-format off\n"
                 "#include \"effects/canceller_table.h\"\n\n"
                 "namespace tuvo {\n"
                 "namespace {\n");
    for (int r = 0; r < 3; ++r) {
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
    std::fprintf(out, "constexpr CancellerAngleRecord kRecords[] = {\n");
    for (int r = 0; r < 3; ++r) {
        for (int a = 0; a < kAngles; ++a) {
            const std::string tag = std::to_string(rates[r]) + "_" + std::to_string(10 + 10 * a);
            std::fprintf(out,
                         "    {%s, kShadowB%s, kShadowA%s, kDiffuseB%s, kDiffuseA%s, nullptr, "
                         "nullptr},\n",
                         entries[r].delay[a].c_str(), tag.c_str(), tag.c_str(), tag.c_str(),
                         tag.c_str());
        }
    }
    std::fprintf(out, "};\n\n}  // namespace\n\n");
    std::fprintf(out,
                 "const CancellerTable kKlWarp4Table = {\n"
                 "    \"KL_warp4\", kTableHasDiffuseField, 3, kRates, %d, 10, 10, kShadowOrders,\n"
                 "    kEqualizerOrders, kRecords,\n"
                 "};\n\n"
                 "}  // namespace tuvo\n",
                 kAngles);
    if (out != stdout) std::fclose(out);
    return 0;
}
