// channel_layout.h - the loudspeaker layouts of multichannel input (5.1 and 7.1, and stereo):
// which channel feeds which loudspeaker, and where each loudspeaker stands.
//
// Every channel but the low-frequency one becomes a virtual loudspeaker at its standard place
// around the listener (ITU-R BS.775 and its 7.1 extension):
//
//   front left / right   30 degrees to each side       centre   straight ahead
//   5.1 surrounds        110 degrees to each side      (called back or side: the same place)
//   7.1 side surrounds   90 degrees to each side       7.1 back surrounds   150 to each side
//
// The low-frequency channel is not placed: it is low-passed and reaches both ears alike.
// Stereo is the one layout whose pair follows the listener's angle setting (the virtual
// loudspeakers at -angle and +angle); in 5.1 and 7.1 the front pair stands at 30 degrees, where
// the mix was made to be heard, whatever the angle setting.
#pragma once

#include <cstdint>
#include <string>

namespace surround {

enum class Channel : uint8_t {
    kFrontLeft,
    kFrontRight,
    kCentre,
    kLowFrequency,
    kBackLeft,
    kBackRight,
    kSideLeft,
    kSideRight,
};

inline constexpr int kMaxChannels = 8;

struct ChannelLayout {
    int channels = 2;
    Channel order[kMaxChannels] = {Channel::kFrontLeft, Channel::kFrontRight};

    bool operator==(const ChannelLayout& other) const;
};

// The layouts in the order WAV (WAVEFORMATEXTENSIBLE), FLAC and most files use:
// stereo FL FR; 5.1 FL FR FC LFE BL BR; 7.1 FL FR FC LFE BL BR SL SR.
ChannelLayout StereoLayout();
ChannelLayout Layout51();
ChannelLayout Layout71();
// The standard layout of a channel count (2, 6 or 8); false for another count.
bool StandardLayout(int channels, ChannelLayout* layout);
// The order of Ogg Vorbis and Opus: 5.1 FL FC FR BL BR LFE; 7.1 FL FC FR SL SR BL BR LFE.
bool VorbisLayout(int channels, ChannelLayout* layout);

// Whether the layout has a place for every channel: 2, 6 or 8 channels, each channel once,
// stereo FL FR, 5.1 with FL FR FC LFE and one surround pair (back or side), 7.1 with all eight.
// False with a sentence for people in *problem.
bool CheckLayout(const ChannelLayout& layout, std::string* problem);

// Reads a layout as people write it: "stereo", "5.1", "7.1", or the channels in their order by
// name, separated by commas: "FL,FR,FC,LFE,SL,SR" (names FL FR FC LFE BL BR SL SR). False with
// a sentence in *problem for text that names no layout the chain can place.
bool ParseLayout(const std::string& text, ChannelLayout* layout, std::string* problem);

// "FL FR FC LFE BL BR".
std::string DescribeLayout(const ChannelLayout& layout);

// A channel's loudspeaker: its azimuth in degrees toward the listener's right (the front pair
// of a stereo layout is placed by the angle setting instead), and its share of the treble that
// bypasses the 3D stages when Smooth is on (the standard downmix: 1 for its own side's front,
// 0.7071 for the centre and the surrounds of its side, 0 for the other side and the LFE).
float ChannelAzimuth(Channel channel, const ChannelLayout& layout);
void TrebleShare(Channel channel, float* left, float* right);

}  // namespace surround
