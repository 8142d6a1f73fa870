// render.h - halvora render: an audio file through the plug-in, block by block, as the player
// would play it.
#pragma once

#include <string>

#include "host/options.h"

namespace halvora {

// Rates at which the plug-in renders surround (its HRTF sets); other rates pass through it.
bool PluginRendersRate(int rate);

// The rate the command processes a file of the given rate at: its own, or 44100 Hz.
int ProcessingRate(int file_rate, bool resample);

// Renders options.input into options.output. program_path locates the plug-in when
// options.plugin is empty. Returns the exit status (0, 1 for a file or plug-in failure) after
// printing any error on standard error.
int Render(const Options& options, const std::string& program_path);

}  // namespace halvora
