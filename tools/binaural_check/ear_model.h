// ear_model.h - a listener's ears in front of two loudspeakers, from measured head-related
// impulse responses (libmysofa reads the SOFA file): what the chain's output sounds like once the
// loudspeakers' own crosstalk has added itself back in the air.
#pragma once

#include <string>
#include <vector>

namespace chain_check {

class EarModel {
  public:
    // Loudspeakers at plus and minus `angle` degrees, level with the ears, at `rate`. False when
    // the set cannot be read.
    bool Open(const std::string& sofa, int rate, int angle, int fft);

    // The left ear's signal for the loudspeaker feeds `left` and `right`, frames [from, from + n).
    std::vector<double> LeftEar(const std::vector<double>& left, const std::vector<double>& right,
                                size_t from, size_t n) const;

    // Power of the head's diffuse-field response (every measured direction, both ears, averaged)
    // at each bin of an `fft`-point spectrum: what a listener's own ears add to any sound.
    const std::vector<double>& DiffuseField() const { return diffuse_; }

  private:
    std::vector<float> left_to_left_, right_to_left_;
    std::vector<double> diffuse_;
};

}  // namespace chain_check
