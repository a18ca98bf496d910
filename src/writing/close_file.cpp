// Closing: the written file is finalised (encoder drain, metadata rewritten
// in place), any file is closed and the object returns to the closed state.
// A written file that did not reach the disk whole is reported, so that a
// host never takes an incomplete file for a saved one.
#include "writing/writing_description.h"
#include "writing/writing_subsystem.h"

void CWritingSubsystem::NoteFailedWrite(HRESULT hr) {
  if (hr == LookupOrvoError(kErrFileAccess).hr && state_.outputStream) state_.writeFailed = true;
}

bool CWritingSubsystem::FinishWrittenFile() {
  if (!state_.outputStream) return true;
  // The host may have described its next file already; this one is finished
  // as it was written.
  const _WritingDescription next = CaptureWritingDescription(state_);
  RestoreWritingDescription(state_, state_.writtenDescription);
  // What the encoders still hold is written before the metadata, so that
  // nothing is lost and the duration counts it.
  bool complete = DrainEncoders() && !state_.writeFailed;
  try {
    // The metadata tag has the same length as the placeholder it replaces.
    state_.outputStream->SetPosition(static_cast<std::int64_t>(state_.metaDataPosition));
    if (!WriteMetaData()) complete = false;
  } catch (...) {
    // The file keeps the placeholder values; closing goes on.
    complete = false;
  }
  try {
    state_.outputStream->Close();
  } catch (...) {
    complete = false;
  }
  state_.outputStream.reset();
  state_.writeFailed = false;
  if (state_.videoStream.codec) state_.videoStream.codec->EndCompress();
  RestoreWritingDescription(state_, next);
  return complete;
}

HRESULT CWritingSubsystem::CloseFile() {
  CMutexLock lock(state_.mutex);
  const bool complete = FinishWrittenFile();
  state_.inputStream.reset();
  ResetState();
  state_.availableVideoFourCCs.clear();
  state_.availableAudioTags.clear();
  return complete ? S_OK : ReportError(kErrFileAccess);
}
