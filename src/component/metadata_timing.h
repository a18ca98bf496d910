// Metadata of script-data tags into the stream records, and the stream timing
// settled once the index is complete (after a scan or a restore). Opening
// runs the timing in pieces around its own steps: FinishStreamTimingBegin
// first, FinishAudioTiming when the audio index is not empty, then
// FinishVideoTiming when the video index is not empty, else
// FinishAudioOnlyTiming when the audio index is not empty.
#pragma once

#include <string_view>

#include "component/file_state.h"

// Applies one named value of a script-data tag; names outside the known keys
// (compared exactly) and values that are not finite change nothing. A boolean
// value is passed by the caller as 1.0 or 0.0.
void ApplyMetaDataItem(CFLVFileState& state, std::u16string_view name, double value);

// The video duration from the last key-frame time when nothing else gives it,
// and both entry counts from the indexes.
void FinishStreamTimingBegin(CFLVFileState& state);

// The duration of the first audio entry, from the second entry's time.
void FinishAudioTiming(CFLVFileState& state);

// Picture size defaults, frame rate and duration, stream durations, re-timing
// of timestamps that contradict the frame count, and data rates. Needs a
// non-empty video index; nothing it stores is NaN or infinite.
void FinishVideoTiming(CFLVFileState& state);

// The audio duration and data rate of a file without video. Needs a
// non-empty audio index.
void FinishAudioOnlyTiming(CFLVFileState& state);
