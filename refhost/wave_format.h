// Wave format headers (the WAVEFORMATEX layout: 18 little-endian bytes and
// the extra bytes they announce) as they begin every audio buffer exchanged
// with the component.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/com_types.h"

namespace refhost {

constexpr WORD kWaveFormatPcm = 0x0001;
constexpr WORD kWaveFormatMp3 = 0x0055;
constexpr WORD kWaveFormatAac = 0xA106;
constexpr WORD kWaveFormatAlaw = 0x0006;
constexpr WORD kWaveFormatMulaw = 0x0007;
constexpr WORD kWaveFormatSpeex = 0xA109;
// The component's own tags for formats without a registered one.
constexpr WORD kWaveFormatFlashAdpcm = 0x5346;
constexpr WORD kWaveFormatNellymoser = 0x4E4D;
constexpr WORD kWaveFormatExtensible = 0xFFFE;
constexpr std::size_t kWaveHeaderSize = 18;
constexpr std::size_t kExtensibleHeaderSize = 40;

// One wave header; extra holds the bytes after the 18 fixed ones.
struct WaveFormat {
  WORD formatTag = 0;
  WORD channels = 0;
  DWORD samplesPerSec = 0;
  DWORD avgBytesPerSec = 0;
  WORD blockAlign = 0;
  WORD bitsPerSample = 0;
  std::vector<BYTE> extra;

  // The header's length: 18 plus the extra bytes.
  std::size_t Length() const { return kWaveHeaderSize + extra.size(); }
  // The channel mask of an extensible header; nothing for other headers.
  std::optional<DWORD> ExtensibleChannelMask() const;
  // Tag 1, or an extensible header whose subformat is PCM.
  bool IsPcm() const;
};

// The header at the front of bytes, or nothing when fewer than 18 bytes are
// there or the extra bytes it announces run past the end.
std::optional<WaveFormat> ParseWaveFormat(const BYTE* bytes, std::size_t size);
// The header's bytes (extra size = extra.size()).
std::vector<BYTE> SerializeWaveFormat(const WaveFormat& format);

// The channel mask used for a channel count: mask itself when it names
// exactly that many speakers, else the usual layout of that many channels.
DWORD FittingChannelMask(int channels, DWORD mask);

// A PCM header as the component expects in decoded buffers: 18 bytes, tag 1
// for one or two channels; beyond, the 40-byte extensible form (tag 0xFFFE,
// extra size 22, valid bits, FittingChannelMask, the PCM subformat).
WaveFormat PcmWaveFormat(int sampleRate, int channels, int bitsPerSample, DWORD channelMask);

// A whole PCM buffer's bytes: PcmWaveFormat's header then the samples.
std::vector<BYTE> PcmBufferBytes(int sampleRate, int channels, int bitsPerSample, DWORD channelMask,
                                 const std::vector<BYTE>& samples);

}  // namespace refhost
