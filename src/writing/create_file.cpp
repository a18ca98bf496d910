// Creating an output file: the FLV header, the placeholder metadata tag and
// the encoder set-up; the metadata tag itself.
#include <cmath>
#include <memory>
#include <utility>

#include "component/flv_file3.h"
#include "component/guard.h"
#include "flv/flv_constants.h"
#include "flv/flv_elements.h"
#include "flv/script_data.h"
#include "host/host_objects.h"
#include "writing/writing_description.h"

namespace {

constexpr double kDefaultFrameRate = 25.0;

void AddNumber(CFLV_ScriptData& script, const char16_t* key, double value) {
  CVariant v;
  v.vt = VT_R8;
  v.dblVal = value;
  script.AddItem(ScriptDataItem(key, v), -1);
}

}  // namespace

void CFLVFile3::CloseForNewFile() {
  // The host has described the new file already (tracks, formats, flags):
  // finalise the old one but keep that description.
  FinishWrittenFile();
  inputStream.reset();
  for (auto* s : {&videoStream.currentTime, &videoStream.duration, &audioStream.currentTime, &audioStream.duration}) {
    *s = 0.0;
  }
  videoStream.currentIndex = 0;
  audioStream.currentIndex = 0;
  audioStream.entryCount = 0;
  std::vector<_StreamDataVideo>().swap(videoStream.entries);
  std::vector<_StreamDataAudio>().swap(audioStream.entries);
  videoStream.lastFrame.Reset();
  aacSequenceHeaderWritten = false;
  status = kStatusClosed;
}

HRESULT CFLVFile3::CreateVideoFile(BSTR fileName) {
  CMutexLock lock(mutex);
  GuardedCall(S_OK, [&] {
    if (status != kStatusClosed || outputStream || inputStream) CloseForNewFile();
    videoStream.totalBytes = 0;
    audioStream.totalBytes = 0;
    videoEncoderFed = false;
    audioEncoderInputHeader.clear();
    aacSequenceHeaderWritten = false;
    outputStream = std::make_unique<CFlashOutputStream>(fileName);

    CFLV_Header header;
    header.hasVideo = videoStream.tracksCount != 0;
    header.hasAudio = audioStream.tracksCount != 0;
    header.Write(*outputStream);
    outputStream->WriteTyped(0u, UI32, 0);

    videoStream.entryCount = 0;
    metaDataPosition = static_cast<std::uint64_t>(outputStream->GetPosition());
    WriteMetaData();

    if (videoStream.tracksCount != 0) {
      if (!videoStream.codec) CreateHostObject(CLSID_HostVideoCodec, videoStream.codec);
      SetUpVideoEncoder();
    }
    // Audio gets its encoder with or without video, so an audio-only file
    // still has its AAC sequence header.
    if (audioStream.tracksCount != 0) {
      if (!audioStream.codec) CreateHostObject(CLSID_HostAudioCodec, audioStream.codec);
      if (audioStream.codec) SetUpAudioEncoder();
    }
    writtenDescription = CaptureWritingDescription(*this);
    status = kStatusWriting;
    return S_OK;
  });
  return S_OK;
}

bool CFLVFile3::WriteMetaData() {
  // A rate that gives no whole frame per second cannot drive the frame slots.
  if (!(std::trunc(videoStream.frameRate) > 0)) videoStream.frameRate = kDefaultFrameRate;

  // Without video frames the file lasts as long as its audio.
  const double duration = videoStream.entryCount != 0
                              ? static_cast<double>(videoStream.entryCount) / videoStream.frameRate
                              : audioStream.currentTime / 1000.0;
  // Owned here until the tag takes it: a failing AddNumber must not leak it.
  auto script = std::make_unique<CFLV_ScriptData>();
  script->name = CBstr(u"onMetaData");
  AddNumber(*script, u"duration", duration);
  AddNumber(*script, u"totalduration", duration);
  AddNumber(*script, u"width", videoStream.width);
  AddNumber(*script, u"height", videoStream.height);
  AddNumber(*script, u"videodatarate", videoStream.dataRate / 1000.0);
  AddNumber(*script, u"framerate", videoStream.frameRate);
  AddNumber(*script, u"audiodatarate", audioStream.dataRate / 1000.0);
  AddNumber(*script, u"audiosamplerate", audioStream.sampleRate);
  AddNumber(*script, u"audiosamplesize", audioStream.bitsPerSample);

  CFLV_TemplateData tag;
  tag.SetData(std::move(script), flv::kTagScript);
  tag.timestamp = 0;
  if (!outputStream) return false;
  return tag.Write(*outputStream) && outputStream->WriteTyped(static_cast<std::uint32_t>(tag.GetSize()), UI32, 0);
}
