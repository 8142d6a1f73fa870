// hrtf_gen - makes the effect pack's HRTF sets (effects/data/) from measured head-related
// impulse responses in a SOFA file.
//
//   hrtf_gen <measurements.sofa> <output folder>          writes hrtf<rate>.txt and .bin
//   hrtf_gen --stats <measurements.sofa>                   prints what the choices keep
//
// The measurements are the MIT Media Lab KEMAR set (Bill Gardner and Keith Martin, MIT Media Lab
// Machine Listening Group, 1994): 710 directions on 14 elevation rings from -40 to 90 degrees,
// 512 taps at 44100 Hz, exactly the grid the sets use. The pipeline is the one
// `halvora hrtf import` runs on a listener's own measurements (sofa/set_maker.h); only the
// caption naming the measurements differs. The output of one build of the libraries is
// reproduced byte for byte.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sofa/measurements.h"
#include "sofa/set_maker.h"

namespace {

constexpr const char* kCaption =
    "Measured: MIT Media Lab KEMAR HRTF measurements, normal pinna\n"
    "(Bill Gardner and Keith Martin, MIT Media Lab Machine Listening Group, 1994)";

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "hrtf_gen: %s\n", what.c_str());
    std::exit(1);
}

sofa::Measurements Load(const char* path) {
    sofa::Measurements m;
    std::string error;
    if (!sofa::ReadMeasurements(path, &m, &error)) Fail(error);
    // The built-in sets are made from measurements on the grid itself, never interpolated.
    if (m.interpolated != 0)
        Fail(std::string(path) + " does not hold every direction of the grid (" +
             std::to_string(m.interpolated) + " would be interpolated)");
    return m;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) Fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--stats") == 0) {
        std::fputs(sofa::DescribeChoices(Load(argv[2])).c_str(), stdout);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: hrtf_gen <measurements.sofa> <output folder>\n"
                     "       hrtf_gen --stats <measurements.sofa>\n");
        return 2;
    }
    const std::string folder = argv[2];
    std::vector<sofa::SetFiles> sets;
    std::string error;
    if (!sofa::MakeSets(Load(argv[1]), kCaption, &sets, &error)) Fail(error);
    for (const sofa::SetFiles& set : sets) {
        const std::string base = folder + "/hrtf" + std::to_string(set.rate);
        WriteFile(base + ".txt", set.info);
        WriteFile(base + ".bin", set.coefficients);
        std::printf("hrtf_gen: %s.txt, %s.bin\n", base.c_str(), base.c_str());
    }
    return 0;
}
