// The check a restored index must pass before it is used: a settings text
// carries nothing that ties it to its file, so the host may hand back the
// text of another file, or of this file before it changed.
#pragma once

#include "component/file_state.h"

// True when the index fits the open file: no entry's tag ends beyond the
// file's end, and the tags at the first and the last entry of each stream
// are tags of that stream whose data size is the one indexed. Reads at most
// four tag headers; the stream's position is left as it was.
bool RestoredIndexFitsFile(const CFLVFileState& state, CFlashInputStream& stream);
