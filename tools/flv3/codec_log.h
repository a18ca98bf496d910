// The log lines FFmpeg and the encoders it wraps (x264) write on stderr
// while the reference host's codecs work.
#pragma once

namespace flv3 {

// Silences them, or lets FFmpeg's informational lines through when verbose.
// Loads FFmpeg's utility library alone (not the codecs); a library that
// cannot be had leaves the logging as it is.
void SetCodecLogging(bool verbose);

}  // namespace flv3
