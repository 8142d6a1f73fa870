// input_layout.h - which loudspeaker each channel of an input file feeds (chain/channel_layout.h):
// read from the file where it says (the channel map of WAV, W64 and CAF files, FLAC's channel
// mask tag), the Vorbis order for Ogg Vorbis and Opus, the standard order (FL FR FC LFE BL BR
// SL SR) otherwise; --layout overrides all of them.
#pragma once

#include <sndfile.h>

#include <string>

#include "chain/channel_layout.h"

namespace halvora {

// The layout of the open file `sf` of libsndfile format `format` with `channels` channels.
// `path` is the file on disk (its tags are read; empty for standard input), `name` how
// messages call it, `given` --layout's text or empty. False with a sentence in *error when the
// channels cannot be placed: another channel count than 2, 6 or 8, a channel the file names
// that has no place (a top or centre-back channel), or a --layout that does not fit the file.
bool InputLayout(SNDFILE* sf, int format, int channels, const std::string& path,
                 const std::string& name, const std::string& given, surround::ChannelLayout* layout,
                 std::string* error);

// The layout a channel mask (WAVEFORMATEXTENSIBLE's bits, as FLAC's
// WAVEFORMATEXTENSIBLE_CHANNEL_MASK tag carries it) gives `channels` channels in their order.
// False when the mask names another number of channels or one that has no place.
bool LayoutOfMask(unsigned long mask, int channels, surround::ChannelLayout* layout);

}  // namespace halvora
