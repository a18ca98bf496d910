// Creating an output file: the FLV header, the placeholder metadata tag and
// the encoder set-up; the metadata tag itself.
#include <cmath>
#include <memory>
#include <utility>

#include "component/guard.h"
#include "flv/flv_constants.h"
#include "flv/flv_elements.h"
#include "flv/script_data.h"
#include "host/host_objects.h"
#include "writing/writing_description.h"
#include "writing/writing_subsystem.h"

namespace {

constexpr double kDefaultFrameRate = 25.0;

void AddNumber(CFLV_ScriptData& script, const char16_t* key, double value) {
  CVariant v;
  v.vt = VT_R8;
  v.dblVal = value;
  script.AddItem(ScriptDataItem(key, v), -1);
}

}  // namespace

void CWritingSubsystem::CloseForNewFile() {
  // The host has described the new file already (tracks, formats, flags):
  // finalise the old one but keep that description.
  FinishWrittenFile();
  state_.inputStream.reset();
  for (auto* s : {&state_.videoStream.currentTime, &state_.videoStream.duration, &state_.audioStream.currentTime,
                  &state_.audioStream.duration}) {
    *s = 0.0;
  }
  state_.videoStream.currentIndex = 0;
  state_.audioStream.currentIndex = 0;
  state_.audioStream.entryCount = 0;
  std::vector<_StreamDataVideo>().swap(state_.videoStream.entries);
  std::vector<_StreamDataAudio>().swap(state_.audioStream.entries);
  state_.videoStream.lastFrame.Reset();
  state_.aacSequenceHeaderWritten = false;
  state_.status = kStatusClosed;
}

HRESULT CWritingSubsystem::CreateVideoFile(BSTR fileName) {
  CMutexLock lock(state_.mutex);
  GuardedCall(S_OK, [&] {
    if (state_.status != kStatusClosed || state_.outputStream || state_.inputStream) CloseForNewFile();
    state_.videoStream.totalBytes = 0;
    state_.audioStream.totalBytes = 0;
    state_.videoEncoderFed = false;
    state_.audioEncoderInputHeader.clear();
    state_.aacSequenceHeaderWritten = false;
    state_.outputStream = std::make_unique<CFlashOutputStream>(fileName);

    CFLV_Header header;
    header.hasVideo = state_.videoStream.tracksCount != 0;
    header.hasAudio = state_.audioStream.tracksCount != 0;
    header.Write(*state_.outputStream);
    state_.outputStream->WriteTyped(0u, UI32, 0);

    state_.videoStream.entryCount = 0;
    state_.metaDataPosition = static_cast<std::uint64_t>(state_.outputStream->GetPosition());
    WriteMetaData();

    if (state_.videoStream.tracksCount != 0) {
      if (!state_.videoStream.codec) CreateHostObject(CLSID_HostVideoCodec, state_.videoStream.codec);
      SetUpVideoEncoder();
    }
    // Audio gets its encoder with or without video, so an audio-only file
    // still has its AAC sequence header.
    if (state_.audioStream.tracksCount != 0) {
      if (!state_.audioStream.codec) CreateHostObject(CLSID_HostAudioCodec, state_.audioStream.codec);
      if (state_.audioStream.codec) SetUpAudioEncoder();
    }
    state_.writtenDescription = CaptureWritingDescription(state_);
    state_.status = kStatusWriting;
    return S_OK;
  });
  return S_OK;
}

bool CWritingSubsystem::WriteMetaData() {
  // A rate that gives no whole frame per second cannot drive the frame slots.
  if (!(std::trunc(state_.videoStream.frameRate) > 0)) state_.videoStream.frameRate = kDefaultFrameRate;

  // Without video frames the file lasts as long as its audio.
  const double duration = state_.videoStream.entryCount != 0
                              ? static_cast<double>(state_.videoStream.entryCount) / state_.videoStream.frameRate
                              : state_.audioStream.currentTime / 1000.0;
  // Owned here until the tag takes it: a failing AddNumber must not leak it.
  auto script = std::make_unique<CFLV_ScriptData>();
  script->name = CBstr(u"onMetaData");
  AddNumber(*script, u"duration", duration);
  AddNumber(*script, u"totalduration", duration);
  AddNumber(*script, u"width", state_.videoStream.width);
  AddNumber(*script, u"height", state_.videoStream.height);
  AddNumber(*script, u"videodatarate", state_.videoStream.dataRate / 1000.0);
  AddNumber(*script, u"framerate", state_.videoStream.frameRate);
  AddNumber(*script, u"audiodatarate", state_.audioStream.dataRate / 1000.0);
  AddNumber(*script, u"audiosamplerate", state_.audioStream.sampleRate);
  AddNumber(*script, u"audiosamplesize", state_.audioStream.bitsPerSample);

  CFLV_TemplateData tag;
  tag.SetData(std::move(script), flv::kTagScript);
  tag.timestamp = 0;
  if (!state_.outputStream) return false;
  return tag.Write(*state_.outputStream) &&
         state_.outputStream->WriteTyped(static_cast<std::uint32_t>(tag.GetSize()), UI32, 0);
}
