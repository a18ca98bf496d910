// Host objects for writing tests, made through the class table as a host
// makes them (the reference host must be registered): video and audio
// formats, compressed frames, pictures and audio buffers; and the bytes
// they carry (wave headers, ADTS frames), plus a strict reader of the
// component's onMetaData body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/host_interfaces.h"

using Bytes = std::vector<std::uint8_t>;

struct VideoFormatSpec {
  const char* fourCC = "H263";
  double frameRate = 25.0;
  LONG width = 64;
  LONG height = 48;
  LONG bitRate = 0;
  // Configuration bytes (an "avcC" box for AVC); none when empty.
  Bytes config;
  // HostAvcVideoFormat instead of HostVideoFormat.
  bool avcClass = false;
};
ComPtr<IHostVideoFormat> MakeVideoFormat(const VideoFormatSpec& wanted);

struct AudioFormatSpec {
  LONG formatTag = 1;  // 1 PCM, 0x55 MP3, 0xA106 AAC: also picks the class
  LONG sampleRate = 44100;
  LONG channels = 2;
  LONG bitsPerSample = 16;
  LONG bitRate = 0;  // bit/s
};
ComPtr<IHostAudioFormat> MakeAudioFormat(const AudioFormatSpec& wanted);

// A HostCompressedFrame (made with CoCreateInstance) holding bytes.
ComPtr<IHostCompressedFrame> MakeCompressedFrame(const Bytes& bytes, bool key, double start, double duration);
// A black HostPictureFrame of width x height.
ComPtr<IHostPictureFrame> MakePicture(LONG width, LONG height, double start, double duration);

// An 18-byte WAVEFORMATEX header; block alignment and byte rate follow from
// channels and bits.
Bytes WaveHeader(std::uint16_t formatTag, std::uint16_t channels, std::uint32_t sampleRate, std::uint16_t bits,
                 std::uint16_t extraSize);
// A HostAudioBuffer holding header + extra + payload, with its duration.
ComPtr<IHostAudioBuffer> MakeAudioBuffer(const Bytes& header, const Bytes& extra, const Bytes& payload,
                                         double duration);

// An ADTS frame of total length bytes (7-byte header included, no CRC) whose
// header names the profile (object type - 1), the sampling-frequency index
// and the channel configuration; the body is filled with fill.
struct AdtsSpec {
  unsigned profile = 1;    // LC
  unsigned frequency = 4;  // 44100 Hz
  unsigned channels = 2;
};
Bytes AdtsFrame(std::size_t length, std::uint8_t fill = 0x11, const AdtsSpec& wanted = {});

// An "avcC" box around an AVC decoder configuration record: 4-byte
// big-endian box size, "avcC", the record.
Bytes AvcCBox(const Bytes& record);

// The nine numbers of an onMetaData body as the component writes it (02
// "onMetaData" 08 count, name/number pairs, 00 00 09); nothing when the body
// has any other shape.
std::optional<std::vector<std::pair<std::string, double>>> ReadMetaData(const Bytes& body);
