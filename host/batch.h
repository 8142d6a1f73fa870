// batch.h - halvora render IN... --output-dir DIR: many files, several at once.
//
// The player's plug-in holds process-wide state (one instance per process, as in the player),
// so each file is rendered by a process of its own: this program started again, with an
// explicit argument list (never through a shell: file names are outside input), as
// `halvora render --report-fd N ... IN OUT`. Each child reports on its descriptor how far it
// has read, the loudness it measured, and the hidden name its complete, tagged output waits
// under; the parent draws one progress bar over all of them, gives the tracks of an album
// their album gain once the album's last track is done, renames each output into place, and
// ends with a summary naming every failure.
//
// All children render with the same settings: the parent makes one private copy of the
// stored settings with the command's options applied, and each child starts from that copy.
//
// Albums: the tracks of one command that share the ALBUM tag and either the same ALBUMARTIST
// tag or, without one, the same folder. An album of two tracks or more gets
// REPLAYGAIN_ALBUM_GAIN and REPLAYGAIN_ALBUM_PEAK when all of its tracks rendered.
#pragma once

#include <string>
#include <vector>

#include "host/options.h"

namespace halvora {

// Whether a file name's extension is one of an audio format libsndfile reads: the files a
// folder given as input contributes.
bool IsAudioFileName(const std::string& name);

// Renders options.inputs into options.output_dir. `program_path` is this program, started once
// per file. Returns the exit status: 0, 1 when any file failed, 130 when interrupted.
int RenderBatch(const Options& options, const std::string& program_path);

}  // namespace halvora
