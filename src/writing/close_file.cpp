// Closing: the written file is finalised (encoder drain, metadata rewritten
// in place), any file is closed and the object returns to the closed state.
// A written file that did not reach the disk whole is reported, so that a
// host never takes an incomplete file for a saved one.
#include "component/flv_file3.h"
#include "writing/writing_description.h"

HRESULT CFLVFile3::NoteWriteResult(HRESULT hr) {
  if (hr == LookupOrvoError(kErrFileAccess).hr && outputStream) writeFailed = true;
  return hr;
}

bool CFLVFile3::FinishWrittenFile() {
  if (!outputStream) return true;
  // The host may have described its next file already; this one is finished
  // as it was written.
  const _WritingDescription next = CaptureWritingDescription(*this);
  RestoreWritingDescription(*this, writtenDescription);
  // What the encoders still hold is written before the metadata, so that
  // nothing is lost and the duration counts it.
  bool complete = DrainEncoders() && !writeFailed;
  try {
    // The metadata tag has the same length as the placeholder it replaces.
    outputStream->SetPosition(static_cast<std::int64_t>(metaDataPosition));
    if (!WriteMetaData()) complete = false;
  } catch (...) {
    // The file keeps the placeholder values; closing goes on.
    complete = false;
  }
  try {
    outputStream->Close();
  } catch (...) {
    complete = false;
  }
  outputStream.reset();
  writeFailed = false;
  if (videoStream.codec) videoStream.codec->EndCompress();
  RestoreWritingDescription(*this, next);
  return complete;
}

HRESULT CFLVFile3::CloseFile() {
  CMutexLock lock(mutex);
  const bool complete = FinishWrittenFile();
  inputStream.reset();
  ResetState();
  availableVideoFourCCs.clear();
  availableAudioTags.clear();
  return complete ? S_OK : ReportError(kErrFileAccess);
}
