// The SOFA writer's files as libmysofa reads them: the spherical head's set loads, passes
// libmysofa's checks and holds the cues of the closed-form model; each way of damaging a file
// gives the damage an import must catch.
#include "tests/sofa/sofa_writer.h"

#include <gtest/gtest.h>
#include <hdf5.h>
#include <mysofa.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/sofa/spherical_head.h"
#include "tests/support/test_env.h"

namespace {

using sofa_test::Direction;
using sofa_test::Ear;
using sofa_test::SofaFile;
using testsupport::kPi;

// The rate of every set built here. SetUpTestSuite and SmallSet both use it, and the loaded
// Data.SamplingRate must read back as exactly 44100.
constexpr double kRate = 44100.0;
// Non-finite values for damaging single samples and the sampling rate in kBadFiles.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The Debian package libmysofa1 ships a measured set here.
constexpr const char* kMeasuredSofa = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";

// Deleter that lets Hrtf release a loaded set with mysofa_free. The set is freed even when an
// ASSERT leaves a test early.
struct HrtfFree {
    void operator()(MYSOFA_HRTF* h) const { mysofa_free(h); }
};
using Hrtf = std::unique_ptr<MYSOFA_HRTF, HrtfFree>;

// mysofa_load's result is owned by the returned pointer, which is empty when loading fails. *error
// receives libmysofa's code either way.
Hrtf Load(const std::string& path, int* error) {
    return Hrtf(mysofa_load(path.c_str(), error));
}

// Writes f into the folder and returns the path. A failed write is recorded with EXPECT rather
// than ASSERT, so the path comes back regardless, and the caller's later load or size check fails
// on its own.
std::string Written(const testsupport::TempFolder& folder, const SofaFile& f,
                    const std::string& name) {
    std::string path = folder.path() + "/" + name;
    std::string error;
    EXPECT_TRUE(sofa_test::WriteSofa(path, f, &error)) << error;
    return path;
}

// A missing attribute reads as the empty string, so comparisons between two sets treat absent and
// empty alike. The const_cast is needed only because mysofa_getAttribute takes a non-const name.
std::string AttributeOf(const MYSOFA_ARRAY& array, const char* name) {
    const char* value = mysofa_getAttribute(array.attributes, const_cast<char*>(name));
    return value != nullptr ? value : "";
}

// The measurement at a direction given in SOFA's convention (SourcePosition still spherical).
int FindMeasurement(const MYSOFA_HRTF& h, double azimuth_deg, double elevation_deg) {
    // Linear scan over the M measurements. Each holds three floats (azimuth, elevation, radius)
    // while SourcePosition is still spherical. The 1e-3 degree tolerance absorbs float rounding,
    // the radius is not compared, the first match wins, and -1 means none.
    for (unsigned m = 0; m < h.M; ++m) {
        const float* p = h.SourcePosition.values + 3 * m;
        if (std::fabs(p[0] - azimuth_deg) < 1e-3 && std::fabs(p[1] - elevation_deg) < 1e-3) {
            return static_cast<int>(m);
        }
    }
    return -1;
}

// Data.IR is laid out [M][R][N], and the ear's integer value is used as the receiver index.
// Example: measurement 2, ear 1, R = 2, N = 256 starts at (2 * 2 + 1) * 256 = 1280.
std::vector<float> ResponseOf(const MYSOFA_HRTF& h, int measurement, Ear ear) {
    const float* first =
        h.DataIR.values +
        (static_cast<std::size_t>(measurement) * h.R + static_cast<int>(ear)) * h.N;
    return std::vector<float>(first, first + h.N);
}

// How much later the left response arrives than the right, in seconds: the peak of their
// cross-correlation within +-1 ms, refined by a parabola through its neighbours.
double CrossCorrelationDelay(const std::vector<float>& left, const std::vector<float>& right,
                             double rate) {
    const int n = static_cast<int>(left.size());
    // Lags are searched up to one millisecond each way. At 44100 Hz that is ceil(44.1) = 45
    // samples, so c holds 91 correlation values.
    const int reach = static_cast<int>(std::ceil(0.001 * rate));
    std::vector<double> c(2 * reach + 1);
    int best = 0;
    // A positive lag pairs left[i] with right[i - lag], so it peaks when the left response is the
    // right one delayed. If left[i] = right[i - 3], the peak is at lag 3 and the delay is
    // positive.
    for (int lag = -reach; lag <= reach; ++lag) {
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            if (i - lag >= 0 && i - lag < n) sum += double{left[i]} * right[i - lag];
        }
        c[lag + reach] = sum;
        // c starts zeroed, so negative lags are compared against a still-zero entry for lag 0
        // until lag 0 is reached. The strict comparison keeps the earliest of equal peaks.
        if (sum > c[best + reach]) best = lag;
    }
    // At either end of the search range there is no neighbour on one side, so the whole-sample lag
    // is returned unrefined.
    if (best == -reach || best == reach) return best / rate;
    const double ym = c[best + reach - 1];
    const double y0 = c[best + reach];
    const double yp = c[best + reach + 1];
    // Vertex of the parabola through the three values around the peak. Example: ym = 1, y0 = 2, yp
    // = 1.5 gives 0.5 * (-0.5) / (-1.5) = +1/6 sample, toward the larger neighbour.
    return (best + 0.5 * (ym - yp) / (ym - 2.0 * y0 + yp)) / rate;
}

// The level of a response at one frequency, in dB.
double LevelDb(const std::vector<float>& h, double frequency_hz, double rate) {
    // One DFT bin at an arbitrary frequency, not restricted to the FFT grid. A unit impulse at n =
    // 0 gives 0 dB at every frequency, and an all-zero response gives minus infinity.
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < h.size(); ++n) {
        sum += double{h[n]} * std::polar(1.0, -2.0 * kPi * frequency_hz * n / rate);
    }
    return 20.0 * std::log10(std::abs(sum));
}

// ---------------------------------------------------------------------------------------------
// The closed-form model.

TEST(SphericalHeadModel, ItdIsWoodworthsWithTheLeftEarLateForSourcesOnTheRight) {
    struct Row {
        double azimuth_right, elevation, itd_us;
    };
    const Row rows[] = {
        {90.0, 0.0, 655.815},    // (a/c)(pi/2 + 1)
        {-90.0, 0.0, -655.815},  // on the left: the right ear is late
        {30.0, 0.0, 261.122},    // (a/c)(pi/6 + 1/2)
        {150.0, 0.0, 261.122},   // behind, on the same cone of confusion
        {90.0, 60.0, 261.122},   // raised: lateral angle asin(cos 60) = 30 degrees
        {0.0, 0.0, 0.0},        {180.0, 0.0, 0.0}, {-40.0, 90.0, 0.0},
    };
    // azimuth_right counts toward the right, so +90 puts the source on the right, makes the left
    // ear late and gives a positive ITD.
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << "azimuth " << r.azimuth_right << ", elevation " << r.elevation);
        const double itd = sofa_test::ModelItdSeconds(r.azimuth_right, r.elevation);
        EXPECT_NEAR(itd * 1e6, r.itd_us, 0.01);
        // Each ear's arrival sits half the ITD either side of the model's onset, so left minus
        // right arrival equals the ITD itself.
        EXPECT_NEAR(sofa_test::ModelArrivalSeconds(Ear::kLeft, r.azimuth_right, r.elevation) -
                        sofa_test::kModelOnsetSeconds,
                    itd / 2.0, 1e-12);
        EXPECT_NEAR(sofa_test::ModelArrivalSeconds(Ear::kRight, r.azimuth_right, r.elevation) -
                        sofa_test::kModelOnsetSeconds,
                    -itd / 2.0, 1e-12);
    }
}

TEST(SphericalHeadModel, HeadShadowFavoursTheNearEar) {
    struct Row {
        double azimuth_right, elevation, frequency, ild_db;
    };
    // The ILD is the right ear's level minus the left's, as SpectraDifferByTheModelsIld compares
    // it. A source on the right (+90) therefore gives positive values that grow with frequency.
    const Row rows[] = {
        {90.0, 0.0, 0.0, 0.0},       // no shadow at low frequencies
        {90.0, 0.0, 1000.0, 5.310},  //
        {90.0, 0.0, 8000.0, 15.896},
        {90.0, 0.0, 1e7, 17.033},  // 20 log10(alpha(0) / alpha(180))
                                   // = 20 log10(2 / 0.2814)
        {-90.0, 0.0, 8000.0, -15.896},
        {30.0, 0.0, 4000.0, 10.325},
        {0.0, 0.0, 8000.0, 0.0},
        {180.0, 30.0, 8000.0, 0.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "azimuth " << r.azimuth_right << ", elevation "
                                        << r.elevation << ", " << r.frequency << " Hz");
        EXPECT_NEAR(sofa_test::ModelIldDb(r.azimuth_right, r.elevation, r.frequency), r.ild_db,
                    0.001);
    }
    // The shadow's extremes at high frequencies: +6 dB facing the ear, -20 dB at 150 degrees.
    EXPECT_NEAR(sofa_test::ModelShadowDb(Ear::kRight, 90.0, 0.0, 1e7), 6.021, 0.001);
    EXPECT_NEAR(sofa_test::ModelShadowDb(Ear::kLeft, 60.0, 0.0, 1e7), -20.0, 0.001);
}

TEST(SphericalHeadModel, ResponsesAreCausalAndFitTheirTaps) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        const int taps = sofa_test::ModelTaps(rate);
        // ModelTaps keeps the response length near 256 taps at 44100 Hz, within one sample. For
        // example, 48000 Hz must give about 278.6 taps and 96000 Hz about 557.3.
        EXPECT_NEAR(taps / rate, 256.0 / 44100.0, 1.0 / rate);
        for (Ear ear : {Ear::kLeft, Ear::kRight}) {
            const std::vector<float> h = sofa_test::ModelHrir(ear, 90.0, 0.0, rate, taps);
            // ASSERT rather than EXPECT, because front() and back() below need a non-empty vector.
            ASSERT_EQ(h.size(), static_cast<std::size_t>(taps));
            // Silent at both ends, so nothing of the response was cut off.
            EXPECT_EQ(h.front(), 0.0f) << rate;
            EXPECT_EQ(h.back(), 0.0f) << rate;
            // The sum of the taps is the response at 0 Hz, so 0 dB means unit gain there. A
            // negative sum would give NaN and fail the check.
            double dc = 0.0;
            for (float v : h) dc += v;
            EXPECT_NEAR(20.0 * std::log10(dc), 0.0, 0.01) << rate;  // no shadow at DC
        }
    }
}

// ---------------------------------------------------------------------------------------------
// A spherical head's set on a measured-looking grid, as libmysofa loads it.

class SphericalHeadSet : public testing::Test {
  protected:
    // The set is built and written once for the whole suite. Each test reads it through the static
    // pointers, which TearDownTestSuite deletes in the reverse order of creation.
    static void SetUpTestSuite() {
        folder_ = new testsupport::TempFolder();
        file_ = new SofaFile(sofa_test::SphericalHeadFile(kRate, sofa_test::ModelTaps(kRate),
                                                          sofa_test::RingGrid()));
        path_ = new std::string(Written(*folder_, *file_, "sphere.sofa"));
    }
    static void TearDownTestSuite() {
        delete path_;
        delete file_;
        delete folder_;
    }

    // Each test loads its own copy of the file. LoadsAndPassesLibmysofasChecks converts
    // SourcePosition to cartesian in place, while FindMeasurement in other tests needs it still
    // spherical.
    void SetUp() override {
        // Starts at -1 so the assertion tests the code mysofa_load wrote, not a leftover value.
        int error = -1;
        hrtf_ = Load(*path_, &error);
        ASSERT_EQ(error, MYSOFA_OK);
        ASSERT_NE(hrtf_, nullptr);
    }

    static testsupport::TempFolder* folder_;
    static SofaFile* file_;
    static std::string* path_;
    Hrtf hrtf_;
};
testsupport::TempFolder* SphericalHeadSet::folder_ = nullptr;
SofaFile* SphericalHeadSet::file_ = nullptr;
std::string* SphericalHeadSet::path_ = nullptr;

// 72 * 13 + 1 = 937 measurements, so Data.IR must hold 937 * 2 * 256 = 479744 samples.
TEST_F(SphericalHeadSet, LoadsAndPassesLibmysofasChecks) {
    const MYSOFA_HRTF& h = *hrtf_;
    EXPECT_EQ(mysofa_check(hrtf_.get()), MYSOFA_OK);
    // 72 azimuths on 13 rings from -40 to 80 degrees, and the pole.
    EXPECT_EQ(h.M, 72u * 13u + 1u);
    EXPECT_EQ(h.R, 2u);
    EXPECT_EQ(h.N, 256u);
    EXPECT_EQ(h.DataIR.elements, h.M * h.R * h.N);
    ASSERT_EQ(h.DataSamplingRate.elements, 1u);
    EXPECT_EQ(h.DataSamplingRate.values[0], 44100.0f);
    EXPECT_EQ(AttributeOf(h.DataSamplingRate, "Units"), "hertz");
    EXPECT_EQ(AttributeOf(h.SourcePosition, "Type"), "spherical");
    EXPECT_EQ(AttributeOf(h.SourcePosition, "Units"), "degree, degree, metre");
    EXPECT_STREQ(mysofa_getAttribute(h.attributes, const_cast<char*>("SOFAConventions")),
                 "SimpleFreeFieldHRIR");
    // Two receivers of three coordinates each. Value 1 is the left ear's y and value 4 the right
    // ear's.
    ASSERT_EQ(h.ReceiverPosition.elements, 6u);
    EXPECT_FLOAT_EQ(h.ReceiverPosition.values[1], 0.09f);  // left ear at +y
    EXPECT_FLOAT_EQ(h.ReceiverPosition.values[4], -0.09f);

    // mysofa_lookup_init works on cartesian source positions, so the conversion must come first.
    mysofa_tocartesian(hrtf_.get());
    MYSOFA_LOOKUP* lookup = mysofa_lookup_init(hrtf_.get());
    ASSERT_NE(lookup, nullptr);
    MYSOFA_NEIGHBORHOOD* neighbours = mysofa_neighborhood_init(hrtf_.get(), lookup);
    EXPECT_NE(neighbours, nullptr);
    // Straight to the right (-y) is the measurement at SOFA azimuth 270.
    float right[3] = {0.0f, -1.2f, 0.0f};
    // The returned index is a measurement index. The writer stores SourcePosition in the order of
    // file_->directions, so the same index reads the direction back.
    const int nearest = mysofa_lookup(lookup, right);
    ASSERT_GE(nearest, 0);
    EXPECT_NEAR(file_->directions[nearest].azimuth_deg, 270.0, 1e-9);
    EXPECT_NEAR(file_->directions[nearest].elevation_deg, 0.0, 1e-9);
    // The neighbourhood was built from the lookup, so it is freed first. It is checked with
    // EXPECT, so it may be null here.
    if (neighbours != nullptr) mysofa_neighborhood_free(neighbours);
    mysofa_lookup_free(lookup);
}

TEST_F(SphericalHeadSet, ResponsesReadBackAsWritten) {
    // The listener's right, a direction on the lowest ring, and the pole.
    const Direction directions[] = {{270.0, 0.0, 1.2}, {45.0, -40.0, 1.2}, {0.0, 90.0, 1.2}};
    for (const Direction& d : directions) {
        const int m = FindMeasurement(*hrtf_, d.azimuth_deg, d.elevation_deg);
        ASSERT_GE(m, 0) << d.azimuth_deg << " " << d.elevation_deg;
        EXPECT_FLOAT_EQ(hrtf_->SourcePosition.values[3 * m + 2], 1.2f);
        for (Ear ear : {Ear::kLeft, Ear::kRight}) {
            // ModelHrir counts azimuth toward the right, and AzimuthRightDeg converts SOFA's
            // counter-clockwise azimuth to it. The exact vector comparison requires the samples to
            // survive the write and load bit for bit as floats.
            const std::vector<float> expected = sofa_test::ModelHrir(
                ear, sofa_test::AzimuthRightDeg(d), d.elevation_deg, kRate, 256);
            EXPECT_EQ(ResponseOf(*hrtf_, m, ear), expected)
                << "azimuth " << d.azimuth_deg << ", elevation " << d.elevation_deg << ", ear "
                << static_cast<int>(ear);
        }
    }
}

TEST_F(SphericalHeadSet, CrossCorrelationFindsTheModelsItd) {
    // SOFA azimuths: 270 is the listener's right, 90 the left.
    const Direction directions[] = {{270.0, 0.0, 1.2},  {90.0, 0.0, 1.2},   {330.0, 0.0, 1.2},
                                    {225.0, 20.0, 1.2}, {60.0, -40.0, 1.2}, {0.0, 0.0, 1.2},
                                    {180.0, 50.0, 1.2}};
    for (const Direction& d : directions) {
        SCOPED_TRACE(testing::Message()
                     << "SOFA azimuth " << d.azimuth_deg << ", elevation " << d.elevation_deg);
        const int m = FindMeasurement(*hrtf_, d.azimuth_deg, d.elevation_deg);
        ASSERT_GE(m, 0);
        const double model =
            sofa_test::ModelItdSeconds(sofa_test::AzimuthRightDeg(d), d.elevation_deg);
        const double measured = CrossCorrelationDelay(ResponseOf(*hrtf_, m, Ear::kLeft),
                                                      ResponseOf(*hrtf_, m, Ear::kRight), kRate);
        // 20 microseconds is less than one sample at 44100 Hz (about 22.7), so agreement needs the
        // parabola's sub-sample refinement.
        EXPECT_NEAR(measured, model, 20e-6);
        if (d.azimuth_deg == 270.0 && d.elevation_deg == 0.0) {
            // 655.815 microseconds from the model table rounds to 0.656 ms.
            EXPECT_NEAR(model, 0.000656, 0.000001);  // the left ear 0.656 ms late
        }
    }
}

TEST_F(SphericalHeadSet, SpectraDifferByTheModelsIld) {
    const Direction directions[] = {
        {270.0, 0.0, 1.2}, {90.0, 0.0, 1.2}, {300.0, 30.0, 1.2}, {135.0, -20.0, 1.2}};
    for (const Direction& d : directions) {
        const int m = FindMeasurement(*hrtf_, d.azimuth_deg, d.elevation_deg);
        ASSERT_GE(m, 0);
        const std::vector<float> left = ResponseOf(*hrtf_, m, Ear::kLeft);
        const std::vector<float> right = ResponseOf(*hrtf_, m, Ear::kRight);
        // Right minus left level at each frequency must match the model's ILD within 0.3 dB.
        for (double f : {200.0, 500.0, 1000.0, 3000.0, 8000.0, 14000.0}) {
            EXPECT_NEAR(LevelDb(right, f, kRate) - LevelDb(left, f, kRate),
                        sofa_test::ModelIldDb(sofa_test::AzimuthRightDeg(d), d.elevation_deg, f),
                        0.3)
                << "SOFA azimuth " << d.azimuth_deg << ", elevation " << d.elevation_deg << ", "
                << f << " Hz";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The writer.

// A small set: 12 azimuths on 3 rings.
SofaFile SmallSet() {
    // A fixed 256 taps at kRate, so sample indices such as (5, 1, 80) lie inside every file made
    // from it.
    return sofa_test::SphericalHeadFile(kRate, 256, sofa_test::RingGrid(30.0, -30.0, 30.0, 30.0));
}

// Chunked, shuffled and deflated storage must make a smaller file that loads to the same floats.
// The spot check (5, 1, 80) sits at Index (5 * 2 + 1) * 256 + 80 = 2896.
TEST(SofaWriter, CompressedFilesReadBackLikeContiguousOnes) {
    testsupport::TempFolder folder;
    SofaFile f = SmallSet();
    const std::string plain = Written(folder, f, "plain.sofa");
    f.compress = true;
    const std::string packed = Written(folder, f, "packed.sofa");
    EXPECT_LT(std::filesystem::file_size(packed), std::filesystem::file_size(plain));
    int error = -1;
    Hrtf a = Load(plain, &error);
    ASSERT_NE(a, nullptr) << error;
    Hrtf b = Load(packed, &error);
    ASSERT_NE(b, nullptr) << error;
    EXPECT_EQ(mysofa_check(b.get()), MYSOFA_OK);
    ASSERT_EQ(a->DataIR.elements, f.ir.size());
    ASSERT_EQ(b->DataIR.elements, f.ir.size());
    EXPECT_EQ(std::vector<float>(a->DataIR.values, a->DataIR.values + f.ir.size()),
              std::vector<float>(b->DataIR.values, b->DataIR.values + f.ir.size()));
    EXPECT_EQ(b->DataIR.values[f.Index(5, 1, 80)], static_cast<float>(f.Sample(5, 1, 80)));
}

// libmysofa names each array's axes from the dimension scales: the same as in a measured set.
TEST(SofaWriter, ArraysHaveTheDimensionsOfAMeasuredSet) {
    // The comparison is skipped, rather than failed, on systems without the measured set.
    if (!std::filesystem::exists(kMeasuredSofa)) GTEST_SKIP() << kMeasuredSofa << " is missing";
    testsupport::TempFolder folder;
    int error = -1;
    Hrtf measured = Load(kMeasuredSofa, &error);
    ASSERT_NE(measured, nullptr) << error;
    Hrtf ours = Load(Written(folder, SmallSet(), "small.sofa"), &error);
    ASSERT_NE(ours, nullptr) << error;
    // Member pointers let one loop compare the same array of both sets.
    const std::pair<const char*, MYSOFA_ARRAY MYSOFA_HRTF::*> arrays[] = {
        {"ListenerPosition", &MYSOFA_HRTF::ListenerPosition},
        {"ReceiverPosition", &MYSOFA_HRTF::ReceiverPosition},
        {"SourcePosition", &MYSOFA_HRTF::SourcePosition},
        {"EmitterPosition", &MYSOFA_HRTF::EmitterPosition},
        {"ListenerUp", &MYSOFA_HRTF::ListenerUp},
        {"ListenerView", &MYSOFA_HRTF::ListenerView},
        {"Data.IR", &MYSOFA_HRTF::DataIR},
        {"Data.SamplingRate", &MYSOFA_HRTF::DataSamplingRate},
        {"Data.Delay", &MYSOFA_HRTF::DataDelay},
    };
    for (const auto& [name, array] : arrays) {
        EXPECT_EQ(AttributeOf((*ours).*array, "DIMENSION_LIST"),
                  AttributeOf((*measured).*array, "DIMENSION_LIST"))
            << name;
        // Guards against both sets lacking the attribute, which would compare equal as two empty
        // strings.
        EXPECT_FALSE(AttributeOf((*ours).*array, "DIMENSION_LIST").empty()) << name;
    }
}

// Each row breaks one rule that WriteSofa checks before creating the file, so refusal must leave
// an error message and no file behind. The huge row declares 10 measurements against the set's 12
// directions.
TEST(SofaWriter, RefusesContentThatDoesNotAddUp) {
    struct Row {
        const char* what;
        std::function<void(SofaFile&)> change;
    };
    const Row rows[] = {
        {"a sample short", [](SofaFile& f) { f.ir.pop_back(); }},
        {"three receivers", [](SofaFile& f) { f.receivers = 3; }},
        {"no samples", [](SofaFile& f) { f.length = 0; }},
        {"no directions", [](SofaFile& f) { f.directions.clear(); }},
        {"declared smaller than the data",
         [](SofaFile& f) {
             f.huge = sofa_test::HugeDeclaration{10, 65536};
         }},
    };
    testsupport::TempFolder folder;
    for (const Row& r : rows) {
        // A fresh set for each row, so the changes never accumulate.
        SofaFile f = SmallSet();
        r.change(f);
        const std::string path = folder.path() + "/refused.sofa";
        std::string error;
        EXPECT_FALSE(sofa_test::WriteSofa(path, f, &error)) << r.what;
        EXPECT_FALSE(error.empty()) << r.what;
        EXPECT_FALSE(std::filesystem::exists(path)) << r.what;
    }
}

// The huge declaration is in the file (as libhdf5 reads it), yet the file stays small.
TEST(SofaWriter, HugeDeclarationTakesNoRoomOnDisk) {
    testsupport::TempFolder folder;
    SofaFile f = SmallSet();
    f.huge = sofa_test::HugeDeclaration{200000, 65536};
    const std::string path = Written(folder, f, "huge.sofa");
    // The declaration amounts to 200000 * 2 * 65536 doubles, about 210 GB, yet only the written
    // chunks take room on disk.
    EXPECT_LT(std::filesystem::file_size(path), 1u << 20);
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    const hid_t set = H5Dopen2(file, "Data.IR", H5P_DEFAULT);
    ASSERT_GE(set, 0);
    const hid_t space = H5Dget_space(set);
    hsize_t dims[3] = {};
    ASSERT_EQ(H5Sget_simple_extent_ndims(space), 3);
    H5Sget_simple_extent_dims(space, dims, nullptr);
    EXPECT_EQ(dims[0], 200000u);
    EXPECT_EQ(dims[1], 2u);
    EXPECT_EQ(dims[2], 65536u);
    // The written corner holds the set's samples.
    double sample = 0.0;
    const hsize_t at[3] = {5, 1, 80};
    const hsize_t one[3] = {1, 1, 1};
    // Selects the single element [5][1][80] of the file's dataspace and reads it through a 1 x 1 x
    // 1 memory space.
    H5Sselect_hyperslab(space, H5S_SELECT_SET, at, nullptr, one, nullptr);
    const hid_t memory = H5Screate_simple(3, one, nullptr);
    ASSERT_GE(H5Dread(set, H5T_NATIVE_DOUBLE, memory, space, H5P_DEFAULT, &sample), 0);
    EXPECT_EQ(sample, f.Sample(5, 1, 80));
    H5Sclose(memory);
    H5Sclose(space);
    H5Dclose(set);
    H5Fclose(file);
}

// ---------------------------------------------------------------------------------------------
// Damaged files and what libmysofa makes of them. libmysofa refuses some; others it loads and
// passes, and only the import's own checks can refuse them.

enum class Damage {
    kNotLoaded,        // mysofa_load fails with the code
    kCheckFails,       // loads; mysofa_check fails with the code
    kSamplesMissing,   // loads and passes, but holds fewer samples than M x R x N
    kNonFiniteSample,  // loads and passes; the damaged sample is not finite, no other
    kUnusableRate,     // loads and passes; the sampling rate is not a positive finite number
};

// code is compared only for kNotLoaded and kCheckFails; the other rows leave it 0.
struct BadFile {
    const char* name;
    std::function<void(SofaFile&)> damage;
    Damage expected;
    int code;  // MYSOFA_* for kNotLoaded and kCheckFails
};

// Lets gtest print a parameter by its name instead of as raw bytes.
void PrintTo(const BadFile& bad, std::ostream* out) {
    *out << bad.name;
}

// The damaged sample, measurement 3, receiver 1, sample 100, lies inside SmallSet's 12 x 2 x 256
// layout at Index (3 * 2 + 1) * 256 + 100 = 1892.
constexpr int kBadM = 3;
constexpr int kBadR = 1;
constexpr int kBadN = 100;

const BadFile kBadFiles[] = {
    {"general_tf", [](SofaFile& f) { f.conventions = "GeneralTF"; }, Damage::kCheckFails,
     MYSOFA_INVALID_ATTRIBUTES},
    {"second_order_sections", [](SofaFile& f) { f.conventions = "SimpleFreeFieldSOS"; },
     Damage::kCheckFails, MYSOFA_INVALID_ATTRIBUTES},
    {"transfer_functions", [](SofaFile& f) { f.data_type = "TF"; }, Damage::kCheckFails,
     MYSOFA_INVALID_ATTRIBUTES},
    {"one_receiver",
     [](SofaFile& f) {
         // Keeps only receiver 0's samples, so ir still holds M x 1 x N values and WriteSofa
         // accepts the file. Only libmysofa's check then refuses R = 1.
         SofaFile left = f;
         left.receivers = 1;
         left.ir.clear();
         for (int m = 0; m < static_cast<int>(f.directions.size()); ++m) {
             for (int n = 0; n < f.length; ++n) left.ir.push_back(f.Sample(m, 0, n));
         }
         f = left;
     },
     Damage::kCheckFails, MYSOFA_INVALID_DIMENSIONS},
    {"nan_sample", [](SofaFile& f) { f.Sample(kBadM, kBadR, kBadN) = kNaN; },
     Damage::kNonFiniteSample, 0},
    {"infinite_sample", [](SofaFile& f) { f.Sample(kBadM, kBadR, kBadN) = kInf; },
     Damage::kNonFiniteSample, 0},
    {"negative_infinite_sample", [](SofaFile& f) { f.Sample(kBadM, kBadR, kBadN) = -kInf; },
     Damage::kNonFiniteSample, 0},
    {"nan_rate", [](SofaFile& f) { f.sample_rate = kNaN; }, Damage::kUnusableRate, 0},
    {"infinite_rate", [](SofaFile& f) { f.sample_rate = kInf; }, Damage::kUnusableRate, 0},
    {"zero_rate", [](SofaFile& f) { f.sample_rate = 0.0; }, Damage::kUnusableRate, 0},
    {"negative_rate", [](SofaFile& f) { f.sample_rate = -44100.0; }, Damage::kUnusableRate, 0},
    // libmysofa reads 64-bit samples only; 32-bit ones leave Data.IR empty, without an error.
    {"float_samples", [](SofaFile& f) { f.sample_type = sofa_test::SampleType::kFloat32; },
     Damage::kSamplesMissing, 0},
    // 200000 x 2 x 65536 doubles (210 GB): refused before anything is allocated.
    {"huge_declared_size", [](SofaFile& f) { f.huge = sofa_test::HugeDeclaration{}; },
     Damage::kNotLoaded, MYSOFA_INVALID_FORMAT},
    // 65536 x 2 x 4097 doubles is 2^32 + 2^20 bytes: libmysofa's 32-bit size wraps to 1 MiB,
    // and it loads that much.
    {"wrapping_declared_size",
     [](SofaFile& f) {
         // Passes WriteSofa's check because 65536 is at least the 12 directions and 4097 at least
         // the 256 samples.
         f.huge = sofa_test::HugeDeclaration{65536, 4097};
     },
     Damage::kSamplesMissing, 0},
};

class DamagedFile : public testing::TestWithParam<BadFile> {};

// Checks run in the order of the stages in Damage: load, mysofa_check, sample count, sampling
// rate, samples. Each expected damage ends the test at its own stage.
TEST_P(DamagedFile, GivesTheDamage) {
    const BadFile& bad = GetParam();
    testsupport::TempFolder folder;
    SofaFile f = SmallSet();
    bad.damage(f);
    const std::string path = Written(folder, f, std::string(bad.name) + ".sofa");
    // Every damaged file, huge declarations included, must stay below 1 MiB on disk.
    EXPECT_LT(std::filesystem::file_size(path), 1u << 20);

    int error = -1;
    Hrtf h = Load(path, &error);
    if (bad.expected == Damage::kNotLoaded) {
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(error, bad.code);
        return;
    }
    ASSERT_NE(h, nullptr) << error;
    ASSERT_EQ(error, MYSOFA_OK);
    if (bad.expected == Damage::kCheckFails) {
        EXPECT_EQ(mysofa_check(h.get()), bad.code);
        return;
    }
    EXPECT_EQ(mysofa_check(h.get()), MYSOFA_OK);
    // M, R and N as libmysofa read them from the file, so for huge declarations this is the
    // declared count, not the written one.
    const std::size_t declared = static_cast<std::size_t>(h->M) * h->R * h->N;
    if (bad.expected == Damage::kSamplesMissing) {
        EXPECT_LT(h->DataIR.elements, declared);
        return;
    }
    ASSERT_EQ(h->DataIR.elements, declared);
    ASSERT_EQ(h->DataSamplingRate.elements, 1u);
    const float rate = h->DataSamplingRate.values[0];
    if (bad.expected == Damage::kUnusableRate) {
        // Any of NaN, infinity, zero or a negative rate fails this one test for a positive finite
        // rate.
        EXPECT_FALSE(std::isfinite(rate) && rate > 0.0f) << rate;
        return;
    }
    EXPECT_EQ(rate, 44100.0f);
    // The damaged set keeps R = 2 and N = 256, so the index into f.ir is also the index into the
    // loaded Data.IR.
    const std::size_t damaged = f.Index(kBadM, kBadR, kBadN);
    for (std::size_t i = 0; i < declared; ++i) {
        if (i == damaged) {
            EXPECT_FALSE(std::isfinite(h->DataIR.values[i]));
            // Tells NaN from infinity; the sign of an infinity is not compared.
            EXPECT_EQ(std::isnan(h->DataIR.values[i]), std::isnan(f.ir[i]));
        } else {
            // ASSERT stops at the first other non-finite sample instead of reporting thousands of
            // them.
            ASSERT_TRUE(std::isfinite(h->DataIR.values[i])) << i;
        }
    }
}

// Each instance is named after its row, for example GivesTheDamage/nan_sample. This works only
// because every name is made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(SofaWriter, DamagedFile, testing::ValuesIn(kBadFiles),
                         [](const testing::TestParamInfo<BadFile>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
