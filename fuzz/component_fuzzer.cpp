// The whole component on one file: OpenFile with the full scan, video and
// audio read loops (compressed or decoded through the scripted codecs),
// seeks in all three modes, skips, the settings text and a reopen with it.
// Input: 12 control bytes, then the file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iostream>

#include "fuzz_input.h"
#include "object/flv_file3.h"
#include "platform/variant.h"
#include "refhost/refhost.h"
#include "support/fake_codecs.h"

namespace {

constexpr std::size_t kControlBytes = 12;
constexpr int kMaxReads = 48;

ComPtr<IFLVFile3> NewFile() {
  ComPtr<IFLVFile3> file;
  if (CreateLinkedComponent(IID_IFLVFile3, file.put_void()) != S_OK) __builtin_trap();
  return file;
}

double Duration(IFLVFile3* file, bool video) {
  double d = -1;
  if (video) file->get_videoDuration(&d);
  else file->get_audioDuration(&d);
  return d;
}

// Reads video and audio in turn. The loop ends early only when both come back empty and a control
// bit is set; once the control bytes are used up that bit is 0, so the full count of reads runs,
// even past the end of the streams.
void ReadSome(IFLVFile3* file, FuzzControl& control, int reads) {
  for (int i = 0; i < reads; ++i) {
    ComPtr<IUnknown> video;
    file->ReadVideo(video.put());
    ComPtr<IUnknown> audio;
    switch (control.Byte() % 3) {
      case 0: file->ReadAudioSamples(0, audio.put()); break;
      case 1: file->ReadAudioSamples(control.Byte() * 37, audio.put()); break;
      default: file->ReadAudio(control.Byte() * 4.1, audio.put()); break;
    }
    if (!video && !audio && control.Bit()) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cerr.rdbuf(nullptr);  // failed restores report there
  refhost::RegisterRefHostClasses();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kControlBytes) return 0;
  FuzzControl control(data, kControlBytes);
  FuzzInputFile input(data + kControlBytes, size - kControlBytes);

  // Declared before the files, so the fakes are destroyed after the component objects that may use
  // them.
  fakes::ScopedFakeVideoCodec videoCodec;
  fakes::ScopedFakeAudioCodec audioCodec;
  // One byte scripts both codecs: 0x2D gives holdBack 1, dropOnDiscontinuity, failing video inputs
  // 1, 2 and 5, and silentInputs 1.
  const std::uint8_t script = control.Byte();
  videoCodec->script.holdBack = script & 3;
  videoCodec->script.dropOnDiscontinuity = (script & 4) != 0;
  if (script & 8) videoCodec->script.failingInputs = {1, 2, 5};
  // Bit 4 set means 0 and takes no further byte; otherwise the next byte gives 1 to 2296, which
  // moves the later control values along by one.
  audioCodec->script.framesPerInput = (script & 16) ? 0 : 1 + control.Byte() * 9;
  audioCodec->script.silentInputs = (script >> 5) & 3;
  if (script & 128) audioCodec->script.failingInputs = {0, 3};

  ComPtr<IFLVFile3> file = NewFile();
  if (FAILED(file->OpenFile(input.Path()))) return 0;
  const std::uint8_t mode = control.Byte();
  file->put_CompressedVideo((mode & 1) ? VARIANT_TRUE : VARIANT_FALSE);
  file->put_CompressedAudio((mode & 2) ? VARIANT_TRUE : VARIANT_FALSE);
  ReadSome(file.get(), control, kMaxReads);
  for (LONG seekMode = 0; seekMode < 3; ++seekMode) {
    file->put_SeekMode(seekMode);
    file->Seek(control.Word() * 0.7);
    ReadSome(file.get(), control, 4);
  }
  // The signed cast lets skips go both ways: 0xFF becomes -1 and skips by -40, 0x7F skips by 5080.
  file->SkipVideo(static_cast<std::int8_t>(control.Byte()) * 40.0);
  file->SkipAudio(static_cast<std::int8_t>(control.Byte()) * 40.0);
  ReadSome(file.get(), control, 4);

  // The settings text of this open restores the same streams.
  CVariant settings;
  if (file->GetAddParam(CBstr(u"MediaFileSettingsXML").get(), settings.put()) != S_OK) return 0;
  ComPtr<IFLVFile3> reopened = NewFile();
  if (reopened->SetAddParam(CBstr(u"MediaFileSettingsXML").get(), settings) != S_OK) __builtin_trap();
  // The first open of these bytes succeeded, so one that fails with its own settings is a finding.
  if (FAILED(reopened->OpenFile(input.Path()))) __builtin_trap();
  for (bool video : {true, false}) {
    // Compared exactly, with no tolerance: the settings text must carry the durations without
    // rounding.
    if (Duration(file.get(), video) != Duration(reopened.get(), video)) __builtin_trap();
  }
  ReadSome(reopened.get(), control, 4);
  return 0;
}
