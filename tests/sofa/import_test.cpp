// Sets made from SOFA files (sofa/): a rigid spherical head whose cues are known in closed form
// comes out of the pipeline with those cues, at every rate and whatever the file's own rate; and
// files that are damaged in the ways measurements get damaged are refused with a message that
// names the file and the fault.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "effects/hrtf.h"
#include "sofa/measurements.h"
#include "sofa/set_cues.h"
#include "sofa/set_maker.h"
#include "tests/sofa/sofa_writer.h"
#include "tests/sofa/spherical_head.h"

namespace {

namespace fs = std::filesystem;

// mkdtemp creates a new folder and replaces the X characters to make its name unique. Files made
// through File() are removed with the folder when the object is destroyed.
class Folder {
  public:
    Folder() {
        char name[] = "/tmp/halvora-sofa-XXXXXX";
        if (mkdtemp(name)) path_ = name;
    }
    ~Folder() { fs::remove_all(path_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Lets a unique_ptr release sets returned by HrtfSetLoad through HrtfSetFree.
struct SetDeleter {
    void operator()(tuvo::HrtfSet* s) const { tuvo::HrtfSetFree(s); }
};
using SetPointer = std::unique_ptr<tuvo::HrtfSet, SetDeleter>;

// The set is loaded from the info text, the coefficients and the rate of a made set. A failure is
// reported with the loader's problem text, and a null pointer is returned so the caller's ASSERT
// stops the test.
SetPointer Parse(const sofa::SetFiles& files) {
    tuvo::HrtfError error{};
    SetPointer set(
        tuvo::HrtfSetLoad("imported", files.info, files.coefficients, files.rate, &error));
    EXPECT_NE(set, nullptr) << error.problem;
    return set;
}

// The level of a stored record at a frequency, in dB.
double LevelDb(const float* record, int taps, double frequency, int rate) {
    // Evaluates the discrete Fourier transform at this one frequency: the sum of record[t] ·
    // e^(−i2πft/rate), given as a magnitude in dB. For example, a record holding a single 1.0 at t
    // = 0 sums to 1 at every frequency, which is 0 dB.
    std::complex<double> sum = 0;
    for (int t = 0; t < taps; ++t)
        sum += static_cast<double>(record[t]) * std::polar(1.0, -2 * M_PI * frequency * t / rate);
    return 20 * std::log10(std::abs(sum));
}

// Imports the spherical head measured at `file_rate` and compares every set with the model.
void CheckSphericalHead(double file_rate) {
    // The model file is written at `file_rate`, read back and turned into one set for each rate in
    // kRates. For every stored direction, the ITD is compared with the model, and so is the ILD at
    // 1 to 8 kHz on the horizontal plane.
    Folder folder;
    const std::string path = folder.File("sphere.sofa");
    std::string error;
    ASSERT_TRUE(
        sofa_test::WriteSofa(path,
                             sofa_test::SphericalHeadFile(
                                 file_rate, sofa_test::ModelTaps(file_rate), sofa_test::RingGrid()),
                             &error))
        << error;
    sofa::Measurements m;
    ASSERT_TRUE(sofa::ReadMeasurements(path, &m, &error)) << error;
    EXPECT_EQ(m.rate, static_cast<int>(file_rate));
    // Every grid direction is either an exact measurement or interpolated, so the two counts add
    // up to the grid size.
    EXPECT_EQ(m.exact + m.interpolated, sofa::GridSize());
    EXPECT_GT(m.interpolated, 0) << "rings of 60, 56, 45 ... directions fall between 5 degrees";
    std::vector<sofa::SetFiles> sets;
    ASSERT_TRUE(sofa::MakeSets(m, "Measured: a rigid sphere", &sets, &error)) << error;
    ASSERT_EQ(sets.size(), std::size(sofa::kRates));

    for (const sofa::SetFiles& files : sets) {
        SCOPED_TRACE(files.rate);
        const SetPointer set = Parse(files);
        ASSERT_NE(set, nullptr);
        ASSERT_NE(set->itd, nullptr);
        double worst_itd = 0, worst_ild = 0;
        const int taps = set->stored_taps;
        for (int e = 0; e < set->rings; ++e) {
            const int n = set->azimuth_counts[e];
            const double elevation = set->ring_elevations[e];
            // Every direction at 44100 Hz, the horizontal plane at the other rates.
            if (files.rate != 44100 && elevation != 0) continue;
            for (int k = 0; k < set->stored_azimuth_counts[e]; ++k) {
                // Azimuths are spaced by the ring's full count n, though only
                // stored_azimuth_counts[e] of them are visited. For example, n = 72 gives steps of
                // 5 degrees.
                const double azimuth = k * 360.0 / n;
                // Each direction's pair takes 2 × taps floats, the left record first and then the
                // right one.
                const int p = set->ring_starts[e] + k;
                const float* left = set->coefficients + static_cast<size_t>(p) * 2 * taps;
                const float* right = left + taps;
                // What the pair renders: the ITD line and the records' own lag.
                sofa::Cues cues;
                ASSERT_TRUE(sofa::CuesAt(*set, azimuth, elevation, &cues));
                const double itd = cues.itd_seconds;
                worst_itd = std::max(
                    worst_itd, std::fabs(itd - sofa_test::ModelItdSeconds(azimuth, elevation)));
                // The level difference where the head shadows it, on the horizontal plane.
                if (elevation != 0 || files.rate < 44100) continue;
                for (double f : {1000.0, 2000.0, 4000.0, 8000.0}) {
                    // The right ear's level minus the left one's, in dB, is compared with the
                    // model's ILD at the same azimuth and frequency.
                    const double ild =
                        LevelDb(right, taps, f, files.rate) - LevelDb(left, taps, f, files.rate);
                    worst_ild =
                        std::max(worst_ild, std::fabs(ild - sofa_test::ModelIldDb(azimuth, 0, f)));
                }
            }
        }
        // The ITD must stay within 20 µs at every rate. The ILD is checked only at rates of 44100
        // Hz and above, since only those sets were measured for it.
        EXPECT_LT(worst_itd, 20e-6) << "the largest ITD error, seconds";
        if (files.rate >= 44100) {
            EXPECT_LT(worst_ild, 1.0) << "the largest ILD error, dB";
        }
        std::printf("set at %d Hz from %g Hz: ITD within %.1f us, ILD within %.2f dB\n", files.rate,
                    file_rate, 1e6 * worst_itd, worst_ild);
    }
}

TEST(SphericalHead, ImportedCuesFollowTheModelAt44100) {
    CheckSphericalHead(44100);
}

TEST(SphericalHead, ImportedCuesFollowTheModelFromAnotherRate) {
    CheckSphericalHead(48000);
}

// Files damaged or unfit in the ways measurements are: each refused, the message naming the
// file and what is wrong with it.
TEST(BadSofaFiles, AreRefusedWithTheFault) {
    // Each case starts from its own copy of the good file, so damage never carries over between
    // cases. Each expects the read to fail with a message that starts with the path and a space
    // and contains the case's text.
    Folder folder;
    const sofa_test::SofaFile good =
        sofa_test::SphericalHeadFile(44100, 256, sofa_test::RingGrid(30.0, -30.0, 30.0, 30.0));
    struct Case {
        const char* name;
        void (*damage)(sofa_test::SofaFile&);
        const char* message;
    };
    const Case cases[] = {
        {"another convention", [](sofa_test::SofaFile& f) { f.conventions = "GeneralTF"; },
         "holds SOFA convention GeneralTF, not SimpleFreeFieldHRIR"},
        {"transfer functions", [](sofa_test::SofaFile& f) { f.data_type = "TF"; },
         "lacks attributes a SimpleFreeFieldHRIR file must have"},
        {"one ear",
         [](sofa_test::SofaFile& f) {
             // With one receiver, the response array is resized to directions × length, so its
             // size matches a single ear.
             f.receivers = 1;
             f.ir.resize(f.directions.size() * f.length);
         },
         "has 1 receivers, not two ears"},
        {"not a number", [](sofa_test::SofaFile& f) { f.Sample(3, 1, 10) = std::nan(""); },
         "holds a value that is not a number, or infinite, in its responses (measurement 4)"},
        {"infinite",
         [](sofa_test::SofaFile& f) {
             f.Sample(0, 0, 0) = std::numeric_limits<double>::infinity();
         },
         "holds a value that is not a number, or infinite"},
        {"rate zero", [](sofa_test::SofaFile& f) { f.sample_rate = 0; },
         "gives a sample rate of 0.000000 Hz"},
        {"rate not a number", [](sofa_test::SofaFile& f) { f.sample_rate = std::nan(""); },
         "gives a sample rate of nan Hz"},
        {"32-bit samples libmysofa leaves out",
         [](sofa_test::SofaFile& f) { f.sample_type = sofa_test::SampleType::kFloat32; },
         "has a Data.IR array of the wrong size"},
        {"declares 210 GB",
         [](sofa_test::SofaFile& f) {
             f.compress = true;
             f.huge = sofa_test::HugeDeclaration{};
         },
         "cannot be read as SOFA"},
        {"declares 4 GB that wrap to 1 MB",
         [](sofa_test::SofaFile& f) {
             f.compress = true;
             f.huge = sofa_test::HugeDeclaration{65536, 4097};
         },
         "holds more response data than any HRTF set needs"},
        {"silent",
         [](sofa_test::SofaFile& f) {
             for (double& v : f.ir) v = 0;
         },
         "holds silent responses"},
        {"a gap at the ears",
         [](sofa_test::SofaFile& f) {
             // Only the front half of the horizontal plane was measured.
             std::vector<sofa_test::Direction> kept;
             std::vector<double> ir;
             for (size_t m = 0; m < f.directions.size(); ++m) {
                 const double a = f.directions[m].azimuth_deg;
                 if (a > 90 && a < 270) continue;
                 kept.push_back(f.directions[m]);
                 // Index(m, 0, 0) up to Index(m + 1, 0, 0) spans all the samples of measurement m
                 // for both ears, so each kept measurement keeps its whole block.
                 const auto from = static_cast<std::ptrdiff_t>(f.Index(static_cast<int>(m), 0, 0));
                 const auto to =
                     static_cast<std::ptrdiff_t>(f.Index(static_cast<int>(m) + 1, 0, 0));
                 ir.insert(ir.end(), f.ir.begin() + from, f.ir.begin() + to);
             }
             f.directions = kept;
             f.ir = ir;
         },
         "leaves a gap of 180 degrees near the horizontal plane: no measurement between azimuth "
         "90.0 and 270.0 degrees"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sofa_test::SofaFile file = good;
        c.damage(file);
        const std::string path = folder.File("bad.sofa");
        std::string error;
        ASSERT_TRUE(sofa_test::WriteSofa(path, file, &error)) << error;
        sofa::Measurements m;
        EXPECT_FALSE(sofa::ReadMeasurements(path, &m, &error));
        // rfind with a start position of 0 matches only at the front, so this checks that the
        // message begins with the path and a space.
        EXPECT_EQ(error.rfind(path + " ", 0), 0u) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // The undamaged file reads.
    const std::string path = folder.File("good.sofa");
    std::string error;
    ASSERT_TRUE(sofa_test::WriteSofa(path, good, &error)) << error;
    sofa::Measurements m;
    EXPECT_TRUE(sofa::ReadMeasurements(path, &m, &error)) << error;
}

}  // namespace
