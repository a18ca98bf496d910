/*
 * Builds host objects and byte blocks for tests, and reads a metadata body back. The Make
 * functions share one pattern: Create asks the class table for an object, a null result is
 * returned at once, and otherwise the properties are set one by one with their HRESULTs ignored.
 * Sample payloads go through Fill, while the byte builders use no host object and can supply its
 * input, as WaveHeader does for MakeAudioBuffer.
 */
#include "support/host_builders.h"

#include <cstring>

#include "platform/class_table.h"
#include "platform/variant.h"

namespace {

template <typename T>
ComPtr<T> Create(const CLSID& clsid) {
  // The HRESULT is dropped, so callers test the returned pointer instead.
  ComPtr<T> out;
  CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IidOf<T>(), out.put_void());
  return out;
}

// The first character lands in the lowest byte, so "H263" becomes 0x33363248. The casts through
// uint8_t stop a negative char from spreading its sign over the other bytes. s must have at least
// four characters.
LONG FourCC(const char* s) {
  return static_cast<LONG>(static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[0])) |
                           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[1])) << 8 |
                           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[2])) << 16 |
                           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[3])) << 24);
}

// Allocate comes before get_Data because the copy needs the sample's buffer, and put_Size then
// states how many bytes of it are used. Empty input skips the copy but still sets the size to 0.
void Fill(IHostSample* sample, const Bytes& bytes) {
  sample->Allocate(static_cast<LONG>(bytes.size()));
  BYTE* data = nullptr;
  sample->get_Data(&data);
  if (!bytes.empty() && data != nullptr) std::memcpy(data, bytes.data(), bytes.size());
  sample->put_Size(static_cast<LONG>(bytes.size()));
}

// Little-endian, as wave headers need; bits above the low 16 are dropped.
void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

ComPtr<IHostVideoFormat> MakeVideoFormat(const VideoFormatSpec& wanted) {
  auto format = Create<IHostVideoFormat>(wanted.avcClass ? CLSID_HostAvcVideoFormat : CLSID_HostVideoFormat);
  if (!format) return format;
  format->put_FourCC(FourCC(wanted.fourCC));
  format->put_FrameRate(wanted.frameRate);
  format->put_Width(wanted.width);
  format->put_Height(wanted.height);
  format->put_BitRate(wanted.bitRate);
  if (!wanted.config.empty()) {
    auto config = format.As<IHostVideoFormatConfig>();
    CSafeArray array(MakeByteArray(wanted.config.data(), static_cast<ULONG>(wanted.config.size())));
    // A format that does not answer the configuration interface is returned without the bytes, and
    // no error is reported.
    if (config) config->SetConfigBytes(array.get());
  }
  return format;
}

ComPtr<IHostAudioFormat> MakeAudioFormat(const AudioFormatSpec& wanted) {
  // Any tag other than these two gets the PCM class, yet put_FormatTag below still stores the tag
  // that was asked for.
  const CLSID& clsid = wanted.formatTag == 0x55     ? CLSID_HostMp3AudioFormat
                       : wanted.formatTag == 0xA106 ? CLSID_HostAacAudioFormat
                                                  : CLSID_HostPcmAudioFormat;
  auto format = Create<IHostAudioFormat>(clsid);
  if (!format) return format;
  format->put_FormatTag(wanted.formatTag);
  format->put_SampleRate(wanted.sampleRate);
  format->put_Channels(wanted.channels);
  format->put_BitsPerSample(wanted.bitsPerSample);
  // In bit/s for every class: the component turns an MP3 format's into kbit/s.
  format->put_BitRate(wanted.bitRate);
  return format;
}

ComPtr<IHostCompressedFrame> MakeCompressedFrame(const Bytes& bytes, bool key, double start, double duration) {
  auto frame = Create<IHostCompressedFrame>(CLSID_HostCompressedFrame);
  if (!frame) return frame;
  Fill(frame.get(), bytes);
  frame->put_KeyFrameFlag(key ? 1 : 0);
  frame->put_StartTime(start);
  frame->put_Duration(duration);
  return frame;
}

ComPtr<IHostPictureFrame> MakePicture(LONG width, LONG height, double start, double duration) {
  auto picture = Create<IHostPictureFrame>(CLSID_HostPictureFrame);
  if (!picture) return picture;
  // AllocatePicture takes no size, so both dimensions have to be set before it.
  picture->put_Width(width);
  picture->put_Height(height);
  picture->AllocatePicture();
  picture->put_StartTime(start);
  picture->put_Duration(duration);
  return picture;
}

Bytes WaveHeader(std::uint16_t formatTag, std::uint16_t channels, std::uint32_t sampleRate, std::uint16_t bits,
                 std::uint16_t extraSize) {
  Bytes h(18, 0);
  // Whole bytes per sample frame: 2 channels of 16 bits give 4, and at 44100 Hz a byte rate of
  // 176400.
  const std::uint32_t blockAlign = channels * bits / 8u;
  Put16(h, 0, formatTag);
  Put16(h, 2, channels);
  Put32(h, 4, sampleRate);
  Put32(h, 8, blockAlign * sampleRate);
  Put16(h, 12, blockAlign);
  Put16(h, 14, bits);
  Put16(h, 16, extraSize);
  return h;
}

ComPtr<IHostAudioBuffer> MakeAudioBuffer(const Bytes& header, const Bytes& extra, const Bytes& payload,
                                         double duration) {
  auto buffer = Create<IHostAudioBuffer>(CLSID_HostAudioBuffer);
  if (!buffer) return buffer;
  // The three parts form one block, since the sample has a single data buffer and a single size.
  Bytes all = header;
  all.insert(all.end(), extra.begin(), extra.end());
  all.insert(all.end(), payload.begin(), payload.end());
  Fill(buffer.get(), all);
  buffer->put_Duration(duration);
  return buffer;
}

Bytes AdtsFrame(std::size_t length, std::uint8_t fill, const AdtsSpec& wanted) {
  Bytes f(length < 7 ? 7 : length, fill);
  // Sync word, MPEG-4, layer 0, no CRC; profile, frequency index, channel
  // configuration; the frame length over bytes 3 to 5; buffer fullness 0x7FF.
  f[0] = 0xFF;
  f[1] = 0xF1;
  f[2] = static_cast<std::uint8_t>((wanted.profile & 3) << 6 | (wanted.frequency & 0xF) << 2 | (wanted.channels >> 2 & 1));
  // The 13-bit length is split 2 + 8 + 3. For 300 the top bits are 0, byte 4 is 37 (0x25), and the
  // low three bits, 4, make byte 5 0x80 | 0x1F = 0x9F.
  f[3] = static_cast<std::uint8_t>((wanted.channels & 3) << 6 | ((length >> 11) & 0x3));
  f[4] = static_cast<std::uint8_t>(length >> 3);
  f[5] = static_cast<std::uint8_t>((length & 0x7) << 5 | 0x1F);
  f[6] = 0xFC;
  return f;
}

Bytes AvcCBox(const Bytes& record) {
  // The box size counts its own 8 bytes of size and type, so a 30-byte record gives 38.
  const auto size = static_cast<std::uint32_t>(record.size() + 8);
  Bytes box = {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
               static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size), 'a', 'v', 'c', 'C'};
  box.insert(box.end(), record.begin(), record.end());
  return box;
}

std::optional<std::vector<std::pair<std::string, double>>> ReadMetaData(const Bytes& body) {
  std::size_t at = 0;
  // Every read is preceded by a need check, so at never passes the end and this subtraction cannot
  // wrap.
  auto need = [&](std::size_t n) { return body.size() - at >= n; };
  auto u16 = [&] {
    const auto v = static_cast<std::uint32_t>(body[at] << 8 | body[at + 1]);
    at += 2;
    return v;
  };
  auto text = [&](std::string& out) {
    if (!need(2)) return false;
    const std::uint32_t n = u16();
    if (!need(n)) return false;
    out.assign(body.begin() + static_cast<std::ptrdiff_t>(at), body.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    return true;
  };
  std::string name;
  if (!need(1) || body[at++] != 0x02 || !text(name) || name != "onMetaData") return std::nullopt;
  if (!need(5) || body[at++] != 0x08) return std::nullopt;
  std::uint32_t count = 0;
  for (int i = 0; i < 4; ++i) count = count << 8 | body[at++];
  std::vector<std::pair<std::string, double>> items;
  // The count is not trusted for any allocation: one that is too large fails at the first missing
  // pair.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string key;
    // The 9 bytes are the number marker 0x00 and its 8-byte value.
    if (!text(key) || !need(9) || body[at++] != 0x00) return std::nullopt;
    std::uint64_t bits = 0;
    // Gathers the big-endian double into an integer, whose bits are then copied unchanged: 40 39
    // followed by six zero bytes reads as 25.0.
    for (int b = 0; b < 8; ++b) bits = bits << 8 | body[at++];
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    items.emplace_back(key, value);
  }
  // Exactly the end marker must remain, so trailing bytes and a count that is too small both fail
  // here.
  if (body.size() - at != 3 || body[at] != 0 || body[at + 1] != 0 || body[at + 2] != 9) return std::nullopt;
  return items;
}
