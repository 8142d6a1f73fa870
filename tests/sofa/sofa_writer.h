// sofa_writer.h - writes SOFA files (AES69, convention SimpleFreeFieldHRIR) with libhdf5, laid
// out the way netCDF-4 writes them, so that tests have measured-looking HRTF sets of known
// content, and damaged ones, without shipping binary files.
//
// Coordinates are SOFA's: x to the front, y to the LEFT, z up; azimuth in degrees counted
// counter-clockwise seen from above (90 is the listener's left), elevation in degrees, radius in
// metres. Receiver 0 is the left ear (at +y), receiver 1 the right ear (at -y).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sofa_test {

// One measurement's source position, as SourcePosition holds it (Type "spherical").
struct Direction {
    double azimuth_deg = 0.0;  // counter-clockwise, toward the left
    double elevation_deg = 0.0;
    double radius_m = 1.2;
};

// How Data.IR is stored in the file (the IRs in memory are always double). SOFA files hold
// doubles; libmysofa reads no other samples (32-bit ones leave its Data.IR empty).
enum class SampleType { kFloat64, kFloat32 };

// A file that declares far more data than it holds: Data.IR (and SourcePosition with it) gets
// the dimensions M = measurements and N = length, chunked and deflate-compressed; the IRs of the
// SofaFile fill the leading corner and the chunks never written take no room on disk. A reader
// that believes the declared size would need measurements * receivers * length samples.
// libmysofa (1.3) counts a dataset's bytes in 32 bits and refuses more than 256 MiB: it refuses
// the default (210 GB) before allocating anything, but a size that wraps to less (M = 65536,
// N = 4097: 2^32 + 2^20 bytes) loads as 1 MiB of samples, without an error.
struct HugeDeclaration {
    std::uint64_t measurements = 200000;
    std::uint64_t length = 65536;
};

// The content of one SOFA file. The defaults make a valid file once directions and ir are
// filled; the other fields are the ways to damage it.
struct SofaFile {
    double sample_rate = 44100.0;       // Data.SamplingRate; NaN, infinity or 0 make a bad file
    int length = 0;                     // N: samples per impulse response
    int receivers = 2;                  // R: 2 ears; 1 makes a bad file
    std::vector<Direction> directions;  // M measurements
    std::vector<double> ir;             // Data.IR, [M][R][N], receiver 0 the left ear
    SampleType sample_type = SampleType::kFloat64;
    bool compress = false;  // Data.IR chunked (a measurement a chunk), shuffled and deflated
    std::string conventions = "SimpleFreeFieldHRIR";  // e.g. "GeneralTF" makes a bad file
    std::string data_type = "FIR";                    // e.g. "TF" makes a bad file
    std::optional<HugeDeclaration> huge;

    std::size_t Index(int m, int r, int n) const {
        return (static_cast<std::size_t>(m) * receivers + r) * length + n;
    }
    // One sample of Data.IR (a NaN or an infinity put here makes a bad file).
    double& Sample(int m, int r, int n) { return ir[Index(m, r, n)]; }
    double Sample(int m, int r, int n) const { return ir[Index(m, r, n)]; }
};

// The distance of each ear from the head centre on the interaural axis (ReceiverPosition).
inline constexpr double kEarOffsetMetres = 0.09;

// Writes f to path (replacing a file there). False with a reason in *error (when error is not
// null) if f is inconsistent or the file cannot be written.
bool WriteSofa(const std::string& path, const SofaFile& f, std::string* error);

}  // namespace sofa_test
