// The index archive: the stream description and the indexes of an open file
// as a binary archive, so that a later open can restore them instead of
// scanning the file again.
#pragma once

#include <string>
#include <string_view>

#include "component/file_state.h"

// Archives the archived fields of the state (the two stream records with their
// indexes, both configurations, lastKeyFrameTime) into bytes, which it
// replaces. Returns true; every failure (an index too large for its 4-byte
// count, memory) is thrown as a standard exception whose message says why.
bool SaveIndexArchive(const CFLVFileState& state, std::string& bytes);

// Restores the archived fields from bytes made by SaveIndexArchive. Throws a
// standard exception when the bytes are not a complete archive of this
// content (cut short, another library's or platform's header, a count larger
// than the bytes that follow it); the state is then left exactly as it was.
// The fields that are not archived keep their values.
void RestoreIndexArchive(CFLVFileState& state, std::string_view bytes);
