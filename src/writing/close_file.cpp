// Closing: the written file is finalised (encoder drain, metadata rewritten
// in place), any file is closed and the object returns to the closed state.
#include "component/flv_file3.h"
#include "writing/writing_description.h"

void CFLVFile3::FinishWrittenFile() {
  if (!outputStream) return;
  // The host may have described its next file already; this one is finished
  // as it was written.
  const _WritingDescription next = CaptureWritingDescription(*this);
  RestoreWritingDescription(*this, writtenDescription);
  // What the encoders still hold is written before the metadata, so that
  // nothing is lost and the duration counts it.
  DrainEncoders();
  try {
    // The metadata tag has the same length as the placeholder it replaces.
    outputStream->SetPosition(static_cast<std::int64_t>(metaDataPosition));
    WriteMetaData();
  } catch (...) {
    // The file keeps the placeholder values; closing goes on.
  }
  try {
    outputStream->Close();
  } catch (...) {
  }
  outputStream.reset();
  if (videoStream.codec) videoStream.codec->EndCompress();
  RestoreWritingDescription(*this, next);
}

HRESULT CFLVFile3::CloseFile() {
  CMutexLock lock(mutex);
  FinishWrittenFile();
  inputStream.reset();
  ResetState();
  availableVideoFourCCs.clear();
  availableAudioTags.clear();
  return S_OK;
}
