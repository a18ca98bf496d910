// Checks of option values that CLI11's own validators let through (NaN,
// infinities) or word badly.
#pragma once

#include <CLI/CLI.hpp>

namespace flv3 {

// A time in milliseconds: a finite number, 0 or more.
CLI::Validator TimeInMs();

// A frame rate: a finite number above 0.
CLI::Validator FrameRate();

// A video codec transcode can encode: h263, h264 or screen; vp6 is refused
// with its reason.
CLI::Validator VideoCodecToWrite();

}  // namespace flv3
