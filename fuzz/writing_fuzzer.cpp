// Writing: a host's description of the streams, then video frames and
// audio buffers with fuzzed sizes, times, key flags and formats through
// CreateVideoFile, WriteVideo, WriteAudio and CloseFile; the output is then
// opened again and read through. Input: a few description bytes, then one
// operation per byte group until the input ends.
#include <cstddef>
#include <cstdint>
#include <iostream>

#include "fuzz_input.h"
#include "object/flv_file3.h"
#include "refhost/refhost.h"
#include "support/fake_codecs.h"
#include "support/host_builders.h"

namespace {

constexpr int kMaxOperations = 64;
const char* const kFourCCs[] = {"H263", "AVC1", "SCRE", "VP6F", "avc1", "XVID", "\0\0\0\0", "H264"};
// Both uses index this with % 5, so a changed length needs both changed too.
const LONG kFormatTags[] = {1, 0x55, 0xA106, 2, 0};
const LONG kRates[] = {44100, 22050, 11025, 5512, 48000, 8000, 0, 96000};

// Gives fewer than n bytes once the input runs out, so a large length byte near the end is
// harmless.
Bytes Take(FuzzControl& control, std::size_t n) {
  Bytes out;
  for (std::size_t i = 0; i < n && control.RestSize() > 0; ++i) out.push_back(control.Byte());
  return out;
}

// The low two bits of op choose the kind (0 frame, 1 picture, 2 or 3 audio) and the top five the
// duration, 0 to 102.3. The cases reuse these bits for their own options, so changing one mask
// changes which combinations can be reached.
void WriteOne(IFLVFile3* file, FuzzControl& control, double& time) {
  const std::uint8_t op = control.Byte();
  const double duration = (op >> 3) * 3.3;
  switch (op & 3) {
    case 0: {  // a compressed frame
      const Bytes bytes = Take(control, control.Byte());
      file->WriteVideo(MakeCompressedFrame(bytes, (op & 4) != 0, time, duration).get());
      break;
    }
    case 1:  // a picture for the encoder
      file->WriteVideo(MakePicture(1 + (op & 4) * 4, 2 + (op >> 6), time, duration).get());
      break;
    default: {  // an audio buffer with a header of its own
      const LONG tag = kFormatTags[control.Byte() % 5];
      // A shape of 0xAB means 3 extra bytes, rate index 5 (8000) and 2 from the top two bits.
      const std::uint8_t shape = control.Byte();
      const Bytes extra = Take(control, shape & 7);
      const Bytes header = WaveHeader(static_cast<std::uint16_t>(tag), static_cast<std::uint16_t>(shape >> 6),
                                      static_cast<std::uint32_t>(kRates[(shape >> 3) & 7]), (op & 4) ? 8 : 16,
                                      static_cast<std::uint16_t>((op & 2) ? extra.size() : extra.size() + 9));
      Bytes payload = Take(control, control.Byte());
      if ((op & 0xC0) == 0xC0) {
        // AAC-looking data: ADTS frames the split can find.
        const Bytes adts = AdtsFrame(7 + (op & 0x30));
        // One copy goes before and one after, so the split meets a frame at the start and another
        // behind arbitrary bytes.
        payload.insert(payload.begin(), adts.begin(), adts.end());
        payload.insert(payload.end(), adts.begin(), adts.end());
      }
      file->WriteAudio(MakeAudioBuffer(header, extra, payload, duration).get());
      break;
    }
  }
  // Bit 5 moves the clock back, so times can repeat, fall or go negative: a first op of 0x20
  // leaves it at -13.2. Audio moves it too, though its buffer is given only the duration.
  time += (op & 0x20) ? -duration : duration;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cerr.rdbuf(nullptr);
  refhost::RegisterRefHostClasses();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzControl control(data, size);
  fakes::ScopedFakeVideoCodec videoCodec;
  fakes::ScopedFakeAudioCodec audioCodec;
  const std::uint8_t script = control.Byte();
  videoCodec->script.holdBack = script & 3;
  videoCodec->script.keyFrameInterval = 1 + ((script >> 2) & 7);
  audioCodec->script.framesPerInput = (script & 32) ? 0 : 1024;
  if (script & 64) audioCodec->script.outputHeader = WaveHeader(0x55, 2, 44100, 0, 0);

  const std::uint8_t shape = control.Byte();
  const std::uint8_t rates = control.Byte();
  VideoFormatSpec video;
  video.fourCC = kFourCCs[shape & 7];
  video.frameRate = (rates & 15) * 7.5;
  // The shape and rates bytes each feed several fields: shape 0x80 gives width 18, a config and,
  // by 16 % 5, format tag 0x55.
  video.width = 2 + (shape >> 3);
  video.height = 2 + (rates >> 4);
  if (shape & 0x80) video.config = AvcCBox(Take(control, control.Byte() & 63));
  AudioFormatSpec audio;
  audio.formatTag = kFormatTags[(shape >> 3) % 5];
  audio.sampleRate = kRates[rates & 7];
  audio.channels = (rates >> 3) & 3;
  audio.bitsPerSample = (rates & 0x80) ? 8 : 16;

  ComPtr<IFLVFile3> file;
  if (CreateLinkedComponent(IID_IFLVFile3, file.put_void()) != S_OK) __builtin_trap();
  // Counts and formats have separate bits, so a track can lack its format: 0x02 asks for one audio
  // track and describes none.
  const std::uint8_t tracks = control.Byte();
  file->put_videoTracksCount(tracks & 1);
  file->put_audioTracksCount((tracks >> 1) & 1);
  if (tracks & 4) file->put_videoFormat(MakeVideoFormat(video).get());
  if (tracks & 8) file->put_audioFormat(MakeAudioFormat(audio).get());
  file->put_CompressedVideo((tracks & 16) ? VARIANT_TRUE : VARIANT_FALSE);
  file->put_CompressedAudio((tracks & 32) ? VARIANT_TRUE : VARIANT_FALSE);

  // Empty at first, and declared before the reader because its path works only while this object
  // lives.
  FuzzInputFile output(nullptr, 0);
  file->CreateVideoFile(output.Path());
  double time = 0.0;
  for (int i = 0; i < kMaxOperations && control.RestSize() > 0; ++i) WriteOne(file.get(), control, time);
  file->CloseFile();
  // Closed and released before the reader opens the same path, so no writer is still at work on
  // it.
  file.Reset();

  // What was written opens and reads to its end.
  ComPtr<IFLVFile3> reader;
  if (CreateLinkedComponent(IID_IFLVFile3, reader.put_void()) != S_OK) __builtin_trap();
  if (FAILED(reader->OpenFile(output.Path()))) return 0;
  reader->put_CompressedVideo(VARIANT_TRUE);
  reader->put_CompressedAudio(VARIANT_TRUE);
  // Ends when both reads come back empty; the limit of 132 passes stops a reader that keeps giving
  // samples.
  for (int i = 0; i < 2 * kMaxOperations + 4; ++i) {
    ComPtr<IUnknown> v, a;
    reader->ReadVideo(v.put());
    reader->ReadAudioSamples(0, a.put());
    if (!v && !a) break;
  }
  return 0;
}
