/*
 * Generates an FLV file of a chosen shape: file header, metadata tag, then audio and video tags
 * merged by time until a size or tag count is reached. The headers are real, while the frame
 * bodies are zeros or pseudo-random filler from a fixed seed, so one shape gives the same bytes
 * each time. The metadata is built in memory first, which gives its length and the offsets of two
 * numbers that are overwritten in the file at the end. Write errors are remembered by FileOut and
 * reported when it is closed.
 */
#include "large_flv.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace bench {

namespace {

constexpr std::uint8_t kTagAudio = 8;
constexpr std::uint8_t kTagVideo = 9;
constexpr std::uint8_t kTagScript = 18;
constexpr std::uint32_t kFrameRate = 25;
constexpr std::uint32_t kKeyFrameInterval = 25;
constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 240;
constexpr std::uint32_t kSampleRate = 44100;
constexpr std::uint32_t kSamplesPerMp3Frame = 1152;

// Deterministic filler.
class XorShift {
 public:
  // Each step can be undone, so a non-zero state never becomes zero, where the sequence would
  // stick. The seed must therefore not be zero.
  std::uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // Uniform in [low, high].
  std::uint32_t Between(std::uint32_t low, std::uint32_t high) {
    // Needs high >= low. Between(180, 300) takes the remainder by 121 and adds 180.
    return low + static_cast<std::uint32_t>(Next() % (high - low + 1));
  }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// Big-endian field writers over a byte sink with Bytes(data, size).
template <typename Sink>
class BigEndianWriter {
 public:
  void U8(std::uint8_t v) { Self().Bytes(&v, 1); }
  void U16(std::uint16_t v) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    Self().Bytes(b, 2);
  }
  // Bits above the low 24 are dropped, so a length must stay below 16777216.
  void U24(std::uint32_t v) {
    const std::uint8_t b[3] = {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v)};
    Self().Bytes(b, 3);
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v >> 16));
    U16(static_cast<std::uint16_t>(v));
  }
  // Copies the bit pattern into an integer; the shifts then put the top byte first whatever the
  // byte order of the host.
  void Double(double d) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    U32(static_cast<std::uint32_t>(bits >> 32));
    U32(static_cast<std::uint32_t>(bits));
  }

 private:
  // Sink must be the class that derives from this template; the cast reaches its Bytes without a
  // virtual call.
  Sink& Self() { return static_cast<Sink&>(*this); }
};

class MemoryOut : public BigEndianWriter<MemoryOut> {
 public:
  void Bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
  }
  std::vector<std::uint8_t> bytes;
};

// The first failed write clears ok_, later writes are skipped and Close returns false, so callers
// need not check each write. Open must have succeeded before anything is written.
class FileOut : public BigEndianWriter<FileOut> {
 public:
  FileOut() = default;
  // A copy would close the same FILE a second time.
  FileOut(const FileOut&) = delete;
  FileOut& operator=(const FileOut&) = delete;
  ~FileOut() {
    if (file_ != nullptr) std::fclose(file_);
  }
  bool Open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return false;
    // setvbuf has to come before the first write to the stream.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    return true;
  }
  void Bytes(const void* data, std::size_t size) {
    if (ok_ && std::fwrite(data, 1, size, file_) != size) ok_ = false;
    // Counts even after a failure, so a loop that waits for Written() to reach a size still ends.
    written_ += size;
  }
  // Rewrites 8 bytes at an earlier offset, then returns to the end.
  void PatchDouble(std::uint64_t offset, double d) {
    if (!ok_) return;
    // Double goes through Bytes, which adds 8 to written_; the saved value undoes that, as patched
    // bytes do not lengthen the file.
    const std::uint64_t end = written_;
    if (std::fflush(file_) != 0 || fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
      ok_ = false;
      return;
    }
    Double(d);
    written_ = end;
    if (fseeko(file_, 0, SEEK_END) != 0) ok_ = false;
  }
  bool Close() {
    if (file_ == nullptr) return false;
    // fclose writes out what is still buffered, so an error such as a full disk may show only
    // here.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok_ && closed;
  }
  std::uint64_t Written() const { return written_; }

 private:
  std::FILE* file_ = nullptr;
  bool ok_ = true;
  std::uint64_t written_ = 0;
};

// AMF0 pieces of onMetaData.
void AmfName(MemoryOut& out, const char* name) {
  // The length takes two bytes and no zero follows the text: "width" becomes 00 05 and five
  // letters.
  out.U16(static_cast<std::uint16_t>(std::strlen(name)));
  out.Bytes(name, std::strlen(name));
}
// Returns the offset of the value's 8 bytes in out.
std::size_t AmfNumber(MemoryOut& out, const char* name, double value) {
  AmfName(out, name);
  out.U8(0x00);
  const std::size_t at = out.bytes.size();
  out.Double(value);
  return at;
}
void AmfBool(MemoryOut& out, const char* name, bool value) {
  AmfName(out, name);
  out.U8(0x01);
  out.U8(value ? 1 : 0);
}

void TagHeader(FileOut& out, std::uint8_t type, std::uint32_t payloadSize, std::uint32_t timeMs) {
  out.U8(type);
  out.U24(payloadSize);
  out.U24(timeMs & 0xFFFFFF);
  // FLV stores the top 8 bits of the time after the low 24: 0x01020304 is written as 02 03 04 01.
  out.U8(static_cast<std::uint8_t>(timeMs >> 24));
  out.U24(0);
}

// MPEG-1 Layer III, 44100 Hz, stereo, no CRC, no padding.
std::uint32_t Mp3FrameBytes(std::uint32_t kbps) { return 144 * kbps * 1000 / kSampleRate; }
std::array<std::uint8_t, 4> Mp3FrameHeader(std::uint32_t kbps) {
  // Any rate other than 32 is labelled as 128, so the header agrees with the length from
  // Mp3FrameBytes for these two rates only.
  const std::uint8_t bitrateIndex = kbps == 32 ? 1 : 9;  // 32 or 128 kbit/s
  return {0xFF, 0xFB, static_cast<std::uint8_t>(bitrateIndex << 4), 0x00};
}

// Sorenson H.263 picture header: start code, version 0, temporal reference,
// picture size 5 (320x240), picture type (0 intra, 1 inter), deblocking off,
// quantizer 8, no extra information. 42 bits, padded to 6 bytes.
std::array<std::uint8_t, 6> H263PictureHeader(std::uint32_t frameNumber, bool key) {
  std::uint64_t bits = 0;
  int count = 0;
  // Appends the low width bits of value below those already there, so the first field ends up
  // highest.
  const auto put = [&](std::uint64_t value, int width) {
    bits = (bits << width) | (value & ((1ull << width) - 1));
    count += width;
  };
  put(1, 17);
  put(0, 5);
  // The temporal reference has 8 bits, so frame 256 starts again at 0.
  put(frameNumber & 0xFF, 8);
  put(5, 3);
  put(key ? 0 : 1, 2);
  put(0, 1);
  put(8, 5);
  put(0, 1);
  // Moves the 42 bits up by 6 to fill 48, leaving the padding at the end.
  bits <<= (48 - count);
  std::array<std::uint8_t, 6> out{};
  for (int i = 0; i < 6; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (40 - 8 * i));
  return out;
}

}  // namespace

LargeFlvShape BigTagsShape(std::uint64_t targetBytes) {
  LargeFlvShape shape;
  shape.targetBytes = targetBytes;
  shape.videoPayloadBytes = 150 * 1024;
  shape.mp3FramesPerTag = 38;  // about one second
  shape.mp3KbitPerSecond = 128;
  return shape;
}

LargeFlvShape SmallTagsShape(std::uint64_t targetTags) {
  LargeFlvShape shape;
  shape.targetTags = targetTags;
  shape.videoPayloadBytes = 240;
  shape.mp3FramesPerTag = 1;
  shape.mp3KbitPerSecond = 32;
  return shape;
}

bool WriteLargeFlv(const std::string& path, const LargeFlvShape& shape, LargeFlvSummary* summary, std::string* error) {
  // With both targets zero, done() below would never be true and the loop would not end.
  if (shape.targetBytes == 0 && shape.targetTags == 0) {
    *error = "no size or tag count given";
    return false;
  }
  // The smallest video payload must still hold the picture header.
  if (shape.videoPayloadBytes < 8 || shape.mp3FramesPerTag == 0) {
    *error = "video payloads below 8 bytes or audio tags without frames";
    return false;
  }
  FileOut out;
  if (!out.Open(path)) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }

  // The division drops the fraction: 128 kbit/s gives 417 bytes and 32 kbit/s gives 104.
  const std::uint32_t mp3Frame = Mp3FrameBytes(shape.mp3KbitPerSecond);
  const std::uint32_t audioPayload = 1 + mp3Frame * shape.mp3FramesPerTag;
  const double audioTagMs = 1000.0 * kSamplesPerMp3Frame * shape.mp3FramesPerTag / kSampleRate;

  // Header: signature, version 1, audio and video present, header size 9.
  out.Bytes("FLV", 3);
  out.U8(1);
  out.U8(0x05);
  out.U32(9);
  // The size of the previous tag, zero as there is none yet.
  out.U32(0);

  // onMetaData; duration and filesize are known only at the end and are
  // written again then.
  MemoryOut meta;
  meta.U8(0x02);
  AmfName(meta, "onMetaData");
  meta.U8(0x08);
  // The number of properties written below; change it together with them.
  meta.U32(12);
  // This is 29: 18 bytes so far, 10 for the name and 1 for the type. With the tag starting its
  // payload at byte 24, the value lies at 53 in the file.
  const std::size_t durationAt = AmfNumber(meta, "duration", 0.0);
  AmfNumber(meta, "width", kWidth);
  AmfNumber(meta, "height", kHeight);
  // One key frame of 2.5 means in every 25 frames.
  const double meanVideoPayload = shape.videoPayloadBytes * (kKeyFrameInterval - 1 + 2.5) / kKeyFrameInterval;
  // Bytes per frame to kbit/s: a 240-byte payload has a mean of 254.4 and gives 50.88.
  AmfNumber(meta, "videodatarate", meanVideoPayload * 8.0 * kFrameRate / 1000.0);
  AmfNumber(meta, "framerate", kFrameRate);
  AmfNumber(meta, "videocodecid", 2);
  AmfNumber(meta, "audiodatarate", shape.mp3KbitPerSecond);
  AmfNumber(meta, "audiosamplerate", kSampleRate);
  AmfNumber(meta, "audiosamplesize", 16);
  AmfBool(meta, "stereo", true);
  AmfNumber(meta, "audiocodecid", 2);
  const std::size_t fileSizeAt = AmfNumber(meta, "filesize", 0.0);
  // An empty name followed by the byte 9 ends the property list.
  meta.U16(0);
  meta.U8(0x09);
  const auto metaSize = static_cast<std::uint32_t>(meta.bytes.size());
  TagHeader(out, kTagScript, metaSize, 0);
  const std::uint64_t metaStart = out.Written();
  out.Bytes(meta.bytes.data(), meta.bytes.size());
  // The size after a tag counts its 11-byte header but not these 4 bytes.
  out.U32(11 + metaSize);

  XorShift random;
  // One 4 MiB block serves all video tags, which copy pieces of it instead of generating each
  // byte.
  std::vector<std::uint8_t> filler(4u << 20);
  for (std::size_t i = 0; i + 8 <= filler.size(); i += 8) {
    const std::uint64_t v = random.Next();
    std::memcpy(&filler[i], &v, 8);
  }
  std::vector<std::uint8_t> audio(audioPayload, 0);
  audio[0] = 0x2F;  // MP3, 44 kHz, 16 bits, stereo
  const auto mp3Header = Mp3FrameHeader(shape.mp3KbitPerSecond);
  for (std::uint32_t f = 0; f < shape.mp3FramesPerTag; ++f) {
    // Byte 0 belongs to the tag, so frames of 417 bytes start at 1, 418, 835 and so on.
    std::memcpy(&audio[1 + f * mp3Frame], mp3Header.data(), mp3Header.size());
  }

  LargeFlvSummary result;
  std::uint64_t videoFrame = 0;
  std::uint64_t audioTag = 0;
  double lastTimeMs = 0.0;
  // A zero target is ignored, and with both set the first one reached ends the file. The test
  // falls between whole tags, so the size passes its target by less than one tag.
  const auto done = [&] {
    const std::uint64_t tags = result.videoTags + result.audioTags;
    return (shape.targetBytes != 0 && out.Written() >= shape.targetBytes) ||
           (shape.targetTags != 0 && tags >= shape.targetTags);
  };
  while (!done()) {
    // Both times come from the counters instead of running sums, so rounding errors do not add up.
    const double videoMs = std::round(videoFrame * 1000.0 / kFrameRate);
    const double audioMs = std::floor(audioTag * audioTagMs);
    // The earlier tag goes first, audio on a tie, which keeps timestamps from falling. With one
    // MP3 frame per tag the order is audio 0, video 0, audio 26, video 40, audio 52, audio 78,
    // video 80.
    if (audioMs <= videoMs) {
      TagHeader(out, kTagAudio, audioPayload, static_cast<std::uint32_t>(audioMs));
      out.Bytes(audio.data(), audio.size());
      out.U32(11 + audioPayload);
      ++audioTag;
      ++result.audioTags;
      // The end of the tag, not its start: an audio tag of about a second can outlast video tags
      // written after it.
      lastTimeMs = std::max(lastTimeMs, audioMs + audioTagMs);
    } else {
      const bool key = videoFrame % kKeyFrameInterval == 0;
      const std::uint32_t mean = key ? shape.videoPayloadBytes * 5 / 2 : shape.videoPayloadBytes;
      // Within a quarter of the mean: 240 gives 180 to 300, and a key frame, with mean 600, gives
      // 450 to 750.
      const std::uint32_t size = random.Between(mean - mean / 4, mean + mean / 4);
      const std::uint32_t payload = 1 + size;
      TagHeader(out, kTagVideo, payload, static_cast<std::uint32_t>(videoMs));
      // Frame type in the high half, codec in the low: 0x12 for a key frame, 0x22 for the others.
      out.U8(static_cast<std::uint8_t>(((key ? 1 : 2) << 4) | 2));
      const auto picture = H263PictureHeader(static_cast<std::uint32_t>(videoFrame), key);
      out.Bytes(picture.data(), picture.size());
      // Cannot go below zero: the smallest payload accepted, 8, gives sizes from 6, just the
      // picture header.
      std::uint32_t left = size - static_cast<std::uint32_t>(picture.size());
      while (left > 0) {
        // At most half the block, so the modulus below stays above zero and start plus chunk stays
        // inside the block.
        const std::uint32_t chunk = std::min<std::uint32_t>(left, static_cast<std::uint32_t>(filler.size() / 2));
        const std::size_t from = random.Next() % (filler.size() - chunk);
        out.Bytes(&filler[from], chunk);
        left -= chunk;
      }
      out.U32(11 + payload);
      ++videoFrame;
      ++result.videoTags;
      lastTimeMs = std::max(lastTimeMs, videoMs + 1000.0 / kFrameRate);
    }
  }

  result.bytes = out.Written();
  result.durationMs = lastTimeMs;
  out.PatchDouble(metaStart + durationAt, lastTimeMs / 1000.0);
  out.PatchDouble(metaStart + fileSizeAt, static_cast<double>(result.bytes));
  // On failure the summary is left alone and the file stays on disk; EnsureBenchFile removes it.
  if (!out.Close()) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  if (summary != nullptr) *summary = result;
  return true;
}

std::string BenchFolder(const std::string& dir) {
  if (!dir.empty()) return dir;
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return (tmp != nullptr && *tmp != 0) ? tmp : "/tmp";
}

}  // namespace bench
