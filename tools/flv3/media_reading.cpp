/*
 * Drives an open component file through its reading calls and turns what comes back into packet
 * lists, JSON, summaries, a PNG or a WAV file. Packet reading asks for compressed delivery and
 * passes each sample to a callback; TakePicture and DecodeAudio ask for decoded delivery. These
 * switches and the read position belong to the file object, so one reader's settings and progress
 * carry over to the next one on the same file. Calls on the component report through a CallResult,
 * while trouble with output files is told in an error string.
 */
#include "media_reading.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string_view>

#include "file_names.h"
#include "host/host_interfaces.h"
#include "output_file.h"
#include "refhost/inspect.h"
#include "wav_writer.h"

namespace flv3 {

namespace {

// A guard against a component that never reports the end of a stream.
constexpr std::size_t kMaxPackets = 50'000'000;
// The fixed part of the wave header; its last two bytes, at offset 16, count the extra bytes that
// follow.
constexpr std::size_t kWaveHeaderSize = 18;

// The valid bytes of a sample, never more than its capacity.
std::pair<const BYTE*, std::int64_t> SampleBytes(IHostSample& sample) {
  BYTE* data = nullptr;
  LONG size = 0;
  LONG capacity = 0;
  if (FAILED(sample.get_Data(&data)) || FAILED(sample.get_Size(&size)) || FAILED(sample.get_Capacity(&capacity)) ||
      data == nullptr) {
    return {nullptr, 0};
  }
  // A negative size becomes 0 and one beyond the buffer is cut to its capacity. The inner max
  // keeps the upper bound from falling below 0, which std::clamp does not allow.
  return {data, std::clamp<std::int64_t>(size, 0, std::max<LONG>(capacity, 0))};
}

// The length of the wave header at the front of an audio buffer.
std::int64_t WaveHeaderLength(const BYTE* data, std::int64_t size) {
  // A buffer too short for a header counts wholly as header, leaving no samples. This also keeps
  // the null data that SampleBytes can return from being read.
  if (size < static_cast<std::int64_t>(kWaveHeaderSize)) return size;
  // With 22 extra bytes the header is 18 + 22 = 40 bytes long. The min keeps size minus header
  // from going negative when the count claims more than the buffer has.
  return std::min<std::int64_t>(size, kWaveHeaderSize + (data[16] | (data[17] << 8)));
}

// Little-endian whatever the host's own order: 44 AC reads as 0xAC44, 44100. The caller makes sure
// that at + 1 is inside b.
std::uint16_t Get16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return Get16(b, at) | (static_cast<std::uint32_t>(Get16(b, at + 2)) << 16);
}

}  // namespace

std::optional<CallResult> ReadVideoPackets(IFLVFile3& file, const std::function<void(const VideoPacket&)>& each) {
  file.put_CompressedVideo(VARIANT_TRUE);
  for (std::size_t n = 0; n < kMaxPackets; ++n) {
    ComPtr<IUnknown> frame;
    const CallResult read = CallWithFailureInfo([&] { return file.ReadVideo(frame.put()); });
    if (FAILED(read.hr)) return read;
    // A read that succeeds but gives no frame is the normal end of the stream.
    if (!frame) break;
    VideoPacket packet;
    // The frame is asked for each interface separately; where one is not offered, the packet keeps
    // its defaults.
    if (auto sample = frame.As<IHostSample>()) {
      sample->get_StartTime(&packet.start);
      sample->get_Duration(&packet.duration);
      LONG kind = 0;
      sample->get_Kind(&kind);
      // Anything but a compressed sample is a picture the component made up.
      packet.black = kind != kHostKindCompressed;
      // A made-up picture keeps size 0, so its pixels are not counted as bytes of the stream.
      if (!packet.black) packet.size = SampleBytes(*sample.get()).second;
    }
    if (auto compressed = frame.As<IHostCompressedFrame>()) {
      VARIANT_BOOL key = VARIANT_FALSE;
      compressed->get_IsKeyFrame(&key);
      packet.key = key != VARIANT_FALSE;
    }
    if (auto composition = frame.As<IHostCompositionOffset>()) {
      LONG offset = 0;
      if (SUCCEEDED(composition->get_CompositionOffset(&offset))) packet.cts = offset;
    }
    each(packet);
  }
  return std::nullopt;
}

std::optional<CallResult> ReadAudioPackets(IFLVFile3& file, const std::function<void(const AudioPacket&)>& each) {
  file.put_CompressedAudio(VARIANT_TRUE);
  for (std::size_t n = 0; n < kMaxPackets; ++n) {
    ComPtr<IUnknown> buffer;
    const CallResult read = CallWithFailureInfo([&] { return file.ReadAudioSamples(0, buffer.put()); });
    if (FAILED(read.hr)) return read;
    if (!buffer) break;
    AudioPacket packet;
    if (auto sample = buffer.As<IHostSample>()) {
      sample->get_StartTime(&packet.start);
      sample->get_Duration(&packet.duration);
      const auto [data, size] = SampleBytes(*sample.get());
      // Only the samples count: a 400-byte buffer with an 18-byte header gives 382.
      packet.size = size - WaveHeaderLength(data, size);
    }
    each(packet);
  }
  return std::nullopt;
}

PacketReport ReadPackets(IFLVFile3& file) {
  PacketReport report;
  file.put_CompressedVideo(VARIANT_TRUE);
  file.put_CompressedAudio(VARIANT_TRUE);
  // Video is read to its end before audio starts. A failure there is only noted, so the audio is
  // still read.
  report.videoFailure = ReadVideoPackets(file, [&](const VideoPacket& p) { report.video.push_back(p); });
  report.audioFailure = ReadAudioPackets(file, [&](const AudioPacket& p) { report.audio.push_back(p); });
  return report;
}

void WritePacketJson(JsonWriter& json, const VideoPacket& p) {
  json.BeginObject();
  json.Key("start").Double(p.start);
  json.Key("duration").Double(p.duration);
  json.Key("size").Int(p.size);
  json.Key("key").Bool(p.key);
  json.Key("kind").String(p.black ? "black" : "frame");
  if (p.cts != 0) json.Key("cts").Int(p.cts);
  json.EndObject();
}

void WritePacketJson(JsonWriter& json, const AudioPacket& p) {
  json.BeginObject();
  json.Key("start").Double(p.start);
  json.Key("duration").Double(p.duration);
  json.Key("size").Int(p.size);
  json.EndObject();
}

void WritePacketsJson(JsonWriter& json, const PacketReport& report) {
  json.BeginObject();
  json.Key("video").BeginArray();
  for (const VideoPacket& p : report.video) WritePacketJson(json, p);
  json.EndArray();
  json.Key("audio").BeginArray();
  for (const AudioPacket& p : report.audio) WritePacketJson(json, p);
  json.EndArray();
  json.EndObject();
}

void PacketTotals::Add(const VideoPacket& p) {
  ++videoFrames;
  // The flags add as 0 or 1.
  keys += p.key;
  black += p.black;
  videoBytes += p.size;
  // The latest end seen so far, so a packet that ends before an earlier one does not pull the
  // total back.
  videoEnd = std::max(videoEnd, p.start + p.duration);
}

void PacketTotals::Add(const AudioPacket& p) {
  ++audioTags;
  audioBytes += p.size;
  audioEnd = std::max(audioEnd, p.start + p.duration);
}

std::string PacketsSummary(const PacketTotals& t) {
  std::ostringstream out;
  out << "video   " << t.videoFrames << " frames (" << t.keys << " key, " << t.black << " made up), " << t.videoBytes
      << " bytes, up to " << t.videoEnd << " ms\n"
      << "audio   " << t.audioTags << " tags, " << t.audioBytes << " bytes, up to " << t.audioEnd << " ms\n";
  return out.str();
}

std::string PacketsSummary(const PacketReport& report) {
  // Goes through the same Add as packet-by-packet counting, so both ways give the same text.
  PacketTotals totals;
  for (const VideoPacket& p : report.video) totals.Add(p);
  for (const AudioPacket& p : report.audio) totals.Add(p);
  return PacketsSummary(totals);
}

namespace {

// Clears failure; with no tracks of the kind, says the file has no usable
// stream of it and answers false.
bool StreamPresent(LONG tracks, const char* kind, CallResult& failure) {
  failure = {};
  if (tracks != 0) return true;
  // S_FALSE is a success code, so a FAILED test does not catch this case; callers tell it by the
  // empty result and the message.
  failure.hr = S_FALSE;
  failure.message = std::string("the file has no usable ") + kind;
  return false;
}

}  // namespace

std::optional<Picture> TakePicture(IFLVFile3& file, double atMs, std::int32_t mode, CallResult& failure) {
  LONG tracks = 0;
  file.get_videoTracksCount(&tracks);
  if (!StreamPresent(tracks, "video", failure)) return std::nullopt;
  // Delivery and seek mode are set first, then the seek, then the one read, which takes whatever
  // the seek landed on.
  file.put_CompressedVideo(VARIANT_FALSE);
  file.put_SeekMode(mode);
  failure = CallWithErrorInfo([&] { return file.Seek(atMs); });
  if (FAILED(failure.hr)) return std::nullopt;
  ComPtr<IUnknown> frame;
  failure = CallWithErrorInfo([&] { return file.ReadVideo(frame.put()); });
  if (FAILED(failure.hr)) return std::nullopt;
  auto picture = frame.As<IHostPictureFrame>();
  // The read succeeded but gave nothing usable as a picture, so its success result is replaced by
  // S_FALSE and a message.
  if (!picture) {
    failure.hr = S_FALSE;
    failure.message = "no picture at that time";
    return std::nullopt;
  }
  Picture out;
  LONG width = 0, height = 0;
  picture->get_Width(&width);
  picture->get_Height(&height);
  picture->get_StartTime(&out.start);
  picture->get_Duration(&out.duration);
  BYTE* pixels = nullptr;
  LONG capacity = 0;
  picture->get_Data(&pixels);
  picture->get_Capacity(&capacity);
  // The reference host's pictures are BGRX rows Stride bytes apart.
  const LONG stride = refhost::Inspect(picture.get(), refhost::Property::Stride).value_or(width * 4);
  // A negative size is treated as an empty picture, which skips the buffer check and the copying;
  // WritePng refuses such a picture.
  if (width < 0 || height < 0) width = height = 0;
  // Every row must fit its stride and all rows the buffer before a pixel is touched. The product
  // is taken in 64 bits: 1920x1080 with a stride of 7680 needs 8,294,400 bytes.
  if (width > 0 && height > 0 &&
      (pixels == nullptr || stride < width * 4 || static_cast<std::int64_t>(stride) * height > capacity)) {
    failure.hr = E_FAIL;
    failure.message = "the picture's buffer does not hold its size";
    return std::nullopt;
  }
  out.width = width;
  out.height = height;
  out.rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  for (LONG y = 0; y < height; ++y) {
    const BYTE* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    std::uint8_t* to = out.rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3;
    for (LONG x = 0; x < width; ++x) {
      // Swaps blue and red and drops the fourth byte: 10 20 30 00 becomes 30 20 10.
      to[3 * x] = row[4 * x + 2];
      to[3 * x + 1] = row[4 * x + 1];
      to[3 * x + 2] = row[4 * x];
    }
  }
  return out;
}

namespace {

// libpng's errors: the message is kept for the failure instead of printed.
[[noreturn]] void KeepPngError(png_structp png, png_const_charp message) {
  // The error pointer is the string given to png_create_write_struct, which must outlive png.
  if (auto* kept = static_cast<std::string*>(png_get_error_ptr(png))) *kept = message;
  // libpng requires that its error handler does not return; this lands at the setjmp in
  // WritePngFile.
  png_longjmp(png, 1);
}

// What libpng says when a write of its output failed.
constexpr std::string_view kPngWriteError = "Write Error";

// Bytes go to path, while messages name target, the file the user asked for.
bool WritePngFile(const std::string& path, const std::string& target, const Picture& picture, std::string& error) {
  // Cleared so that an older error is not taken for the reason this open failed.
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(OpenFileUtf8(path, "wb"), std::fclose);
  if (!out) {
    error = WithSystemReason("cannot create " + target);
    return false;
  }
  std::string pngError;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &pngError, KeepPngError, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    // png_destroy_write_struct accepts null pointers, so this serves whichever of the two
    // creations failed.
    png_destroy_write_struct(&png, &info);
    error = "libpng could not start";
    return false;
  }
  // libpng reports its errors by jumping back here.
  if (setjmp(png_jmpbuf(png)) != 0) {
    // A failed write of the file is the system's to explain.
    error = pngError == kPngWriteError ? CannotWrite(target) : "libpng failed writing " + target + ": " + pngError;
    png_destroy_write_struct(&png, &info);
    return false;
  }
  // From here to png_write_end a libpng error leaves by longjmp, which runs no destructors.
  // Objects that own something, such as out and pngError, must therefore be created before the
  // setjmp.
  png_init_io(png, out.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Decoded video is noisy: after the Paeth filter, run-length matching
  // compresses it about as well as (here: better than) the default search,
  // in a sixth of the time. The pixels are the same either way.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
  png_set_compression_strategy(png, Z_RLE);
  png_write_info(png, info);
  for (std::int32_t y = 0; y < picture.height; ++y) {
    auto* row = const_cast<png_bytep>(picture.rgb.data() + static_cast<std::size_t>(y) * picture.width * 3);
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  errno = 0;
  // Buffered bytes may reach the disk only now, so a full disk can first show here. release()
  // gives up ownership so the file is not closed twice; if the flush fails, it is not reached and
  // out closes the file.
  if (std::fflush(out.get()) != 0 || std::fclose(out.release()) != 0) {
    error = CannotWrite(target);
    return false;
  }
  return true;
}

}  // namespace

bool WritePng(const std::string& target, const Picture& picture, std::string& error) {
  // PNG does not allow a zero width or height, and TakePicture can return an empty picture.
  if (picture.width <= 0 || picture.height <= 0) {
    error = "the picture is empty";
    return false;
  }
  return WriteOutput(target, error, [&](const std::string& path, std::string& why) {
    return WritePngFile(path, target, picture, why);
  });
}

std::optional<DecodedAudio> DecodeAudio(IFLVFile3& file, std::optional<double> fromMs, std::optional<double> toMs,
                                        CallResult& failure, const PcmSink& sink, double stepMs) {
  LONG tracks = 0;
  file.get_audioTracksCount(&tracks);
  if (!StreamPresent(tracks, "audio", failure)) return std::nullopt;
  file.put_CompressedAudio(VARIANT_FALSE);
  // Without fromMs decoding starts wherever the file stands.
  if (fromMs) {
    failure = CallWithErrorInfo([&] { return file.Seek(*fromMs); });
    if (FAILED(failure.hr)) return std::nullopt;
  }
  // Stays 0 when the format is not available; a range with an end then stops before its first
  // read, since the frames left cannot be worked out.
  double sampleRate = 0.0;
  {
    ComPtr<IUnknown> copy;
    file.get_audioFormat(copy.put());
    if (auto format = copy.As<IHostAudioFormat>()) {
      LONG rate = 0;
      format->get_SampleRate(&rate);
      sampleRate = rate;
    }
  }

  DecodedAudio audio;
  bool first = true;
  for (std::size_t reads = 0; reads < kMaxPackets; ++reads) {
    double now = 0.0;
    // The position is asked for anew on each round instead of adding up steps, so buffers longer
    // or shorter than the step do not shift the end of the range.
    file.get_audioCurrentTime(&now);
    double step = stepMs;
    if (toMs) {
      // Less than one sample frame left: done (a count of 0 would read a whole tag).
      const double left = *toMs - now;
      // At 48000 Hz, 0.03 ms left is 1.44 frames and ends the loop, while 0.04 ms is 1.92 and is
      // still read. A position past toMs gives a negative value and ends it too.
      if (sampleRate <= 0 || left * sampleRate / 1000.0 < 1.5) break;
      // The last step shrinks to what is left: with steps of 100 ms and 30 ms to go, 30 is asked
      // for.
      step = std::min(step, left);
    }
    ComPtr<IUnknown> buffer;
    const CallResult read = CallWithFailureInfo([&] { return file.ReadAudio(step, buffer.put()); });
    if (FAILED(read.hr)) {
      // Kept even when earlier buffers succeeded, so a caller must look at failure although audio
      // comes back.
      failure = read;
      if (first) return std::nullopt;
      break;
    }
    if (!buffer) break;
    auto sample = buffer.As<IHostSample>();
    if (!sample) break;
    const auto [data, size] = SampleBytes(*sample.get());
    const std::int64_t headerLength = WaveHeaderLength(data, size);
    if (first) {
      audio.header.assign(data, data + headerLength);
      // Leaves first set, so the check after the loop reports that there is no audio. Past this
      // point the fixed offsets read below are inside the header.
      if (audio.header.size() < kWaveHeaderSize) break;
      sample->get_StartTime(&audio.startMs);
      audio.channels = Get16(audio.header, 2);
      audio.sampleRate = static_cast<std::int32_t>(Get32(audio.header, 4));
      audio.bitsPerSample = Get16(audio.header, 14);
      first = false;
    }
    double duration = 0.0;
    sample->get_Duration(&duration);
    audio.durationMs += duration;
    // Each buffer brings its own wave header, which is cut off here; only the first one is kept.
    const auto pcmBytes = static_cast<std::size_t>(size - headerLength);
    // The buffer goes as soon as its samples are passed on: memory does not
    // grow with the duration.
    if (sink && !sink(audio, data + headerLength, pcmBytes)) {
      // Unlike a failed later read, a refusing sink discards the result. The message is general;
      // the sink has to keep its own reason, as DecodeAudioToWav does in error.
      failure.hr = E_FAIL;
      failure.message = "the decoded audio could not be kept";
      return std::nullopt;
    }
    // Added after the sink has run, so the sink sees the bytes before this buffer, while
    // durationMs already includes it.
    audio.pcmBytes += pcmBytes;
  }
  if (first || audio.header.size() < kWaveHeaderSize) {
    failure.hr = S_FALSE;
    failure.message = "no audio in that range";
    return std::nullopt;
  }
  return audio;
}

std::optional<DecodedAudio> DecodeAudioToWav(IFLVFile3& file, std::optional<double> fromMs,
                                             std::optional<double> toMs, const std::string& target,
                                             CallResult& failure, std::string& error) {
  // Must start empty, because after decoding a non-empty error is the sign that the sink stopped.
  error.clear();
  OutputFile output(target);
  if (output.Path().empty()) {
    error = output.Error();
    return std::nullopt;
  }
  double end = 0.0;
  file.get_audioDuration(&end);
  // The end is used only to estimate the size in the sink; DecodeAudio gets toMs itself.
  if (toMs) end = std::min(end, *toMs);
  WavWriter wav;
  auto audio = DecodeAudio(file, fromMs, toMs, failure, [&](const DecodedAudio& a, const std::uint8_t* pcm,
                                                            std::size_t size) {
    // The WAV file is opened with the first buffer, since its format is not known earlier.
    if (!wav.IsOpen()) {
      // What the range will decode to, known before anything is written.
      const double frames = std::max(0.0, end - a.startMs) * a.sampleRate / 1000.0;
      // One minute of 48000 Hz, 16-bit stereo is 2,880,000 frames of 2 * 2 bytes, 11,520,000 in
      // all. Worked in double, so a very long range does not overflow before the comparison.
      const double expected = frames * a.channels * (a.bitsPerSample / 8);
      if (expected > static_cast<double>(WavWriter::MaxDataBytes(WavWriter::FormatLength(a.header)))) {
        std::ostringstream why;
        why << "the audio from " << a.startMs << " to " << end
            << " ms is longer than a WAV file can hold (4 GiB of samples); choose a shorter range with --from/--to";
        error = why.str();
        // Stops DecodeAudio, which then returns nothing with E_FAIL; the real reason is already in
        // error.
        return false;
      }
      if (!wav.Open(output.Path(), target, a.header, error)) return false;
    }
    return wav.Append(pcm, size, error);
  });
  // A file error is told apart from a failed call here: error speaks for the first, failure for
  // the second.
  if (!error.empty()) return std::nullopt;
  if (!audio) return std::nullopt;
  // The WAV must be finished before it is put in place, and a failed Finish skips Commit. If error
  // is still empty, Commit was the one that failed and output has the reason.
  if (!wav.Finish(error) || !output.Commit()) {
    if (error.empty()) error = output.Error();
    return std::nullopt;
  }
  return audio;
}

}  // namespace flv3
