// Constants of the FLV layout: tag types, header flags, the packed audio and
// video header bytes, sound formats and codec ids.
#pragma once

#include <cstdint>

namespace flv {

// Tag types (the whole TagType byte).
constexpr int kTagAudio = 8;
constexpr int kTagVideo = 9;
constexpr int kTagScript = 18;

// File header.
constexpr std::uint8_t kSignature[3] = {0x46, 0x4C, 0x56};  // "FLV"
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kFlagAudio = 0x04;
constexpr std::uint8_t kFlagVideo = 0x01;
constexpr std::uint32_t kHeaderSize = 9;
constexpr std::uint32_t kTagHeaderSize = 11;
constexpr std::uint32_t kPreviousTagSizeSize = 4;
// Largest DataSize a tag can carry (24 bits).
constexpr std::uint32_t kMaxDataSize = 0xFFFFFF;

// Audio header byte: SoundFormat(4) SoundRate(2) SoundSize(1) SoundType(1).
constexpr int kSoundFormatShift = 4;
constexpr int kSoundRateShift = 2;
constexpr int kSoundSizeShift = 1;
constexpr std::uint8_t kSoundFormatMask = 0x0F;
constexpr std::uint8_t kSoundRateMask = 0x03;
constexpr std::uint8_t kSoundBitMask = 0x01;

constexpr int kSoundFormatPcmPlatform = 0;
constexpr int kSoundFormatAdpcm = 1;
constexpr int kSoundFormatMp3 = 2;
constexpr int kSoundFormatPcmLittle = 3;
constexpr int kSoundFormatNellymoser16k = 4;
constexpr int kSoundFormatNellymoser8k = 5;
constexpr int kSoundFormatNellymoser = 6;
constexpr int kSoundFormatAlaw = 7;
constexpr int kSoundFormatMulaw = 8;
constexpr int kSoundFormatAac = 10;
constexpr int kSoundFormatSpeex = 11;
// Formats the layout leaves undefined; the index keeps their number as is.
constexpr int kSoundFormatUndefined12 = 12;
constexpr int kSoundFormatUndefined13 = 13;

constexpr int kSoundRate5k = 0;
constexpr int kSoundRate11k = 1;
constexpr int kSoundRate22k = 2;
constexpr int kSoundRate44k = 3;
// Sample rates of the four rate codes, in Hz.
constexpr std::int32_t kSoundRateHz[4] = {5500, 11025, 22050, 44100};

constexpr int kSoundSize8 = 0;
constexpr int kSoundSize16 = 1;
constexpr int kSoundMono = 0;
constexpr int kSoundStereo = 1;

// AAC packet types (first data byte of an AAC audio tag).
constexpr std::uint8_t kAacSequenceHeader = 0;
constexpr std::uint8_t kAacRaw = 1;

// Video header byte: FrameType(4) CodecID(4).
constexpr int kFrameTypeShift = 4;
constexpr std::uint8_t kCodecIdMask = 0x0F;

constexpr int kFrameKey = 1;
constexpr int kFrameInter = 2;
constexpr int kFrameDisposable = 3;

constexpr int kCodecSorenson = 2;
constexpr int kCodecScreen = 3;
constexpr int kCodecVp6 = 4;
constexpr int kCodecVp6Alpha = 5;
constexpr int kCodecScreen2 = 6;
constexpr int kCodecAvc = 7;

// AVC packet types (first data byte of an AVC video tag).
constexpr std::uint8_t kAvcSequenceHeader = 0;
constexpr std::uint8_t kAvcNalu = 1;
constexpr std::uint8_t kAvcEndOfSequence = 2;
// Packet type and composition time in front of an AVC tag's data.
constexpr std::uint32_t kAvcHeaderSize = 4;
// configurationVersion of an AVCDecoderConfigurationRecord.
constexpr std::uint8_t kAvcConfigurationVersion = 1;

}  // namespace flv
