#include "component/flv_file3.h"

HRESULT CFLVFile3::CloseFile() {
  CMutexLock lock(mutex);
  if (outputStream) {
    // Finalise the written file: the metadata tag at its fixed place gets the
    // final values; it has the same length as the placeholder.
    // What the encoders still hold is written before the metadata, so that
    // nothing is lost and the duration counts it.
    DrainEncoders();
    try {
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
  }
  inputStream.reset();
  ResetState();
  availableVideoFourCCs.clear();
  availableAudioTags.clear();
  return S_OK;
}
