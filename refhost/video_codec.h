// The reference host's video codec (HostVideoCodec): a libavcodec decoder
// while reading and a libavcodec encoder while writing, with pictures in the
// refhost BGRX layout (refhost/media_objects.h) on the uncompressed side. CreateHostVideoCodec, its
// class creator, is declared in refhost/refhost.h.
//
// Host codec ids: 8 and 257 H.264, 270 Sorenson H.263, 300 VP6 (decoding
// only), 313 screen video. Compressed H.264 samples hold 4-byte
// length-prefixed NAL units on both sides.
//
// A session opens its libavcodec codec with the first sample or picture
// (any decoder; an encoder of an ordinary size and rate other than H.264),
// so a session that is set up and ended without work never loads FFmpeg;
// its answers (state, output format, BeginDecompress for an H.264 record
// of a broken layout) are those of an opened codec. A decoded picture is a
// refhost picture whose pixels are converted from the decoded frame when
// they are first reached (Data), so pictures dropped unseen cost no
// conversion; the bytes are those of a picture converted at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace refhost {

// Host codec ids the video codec accepts in SetCodecId.
inline constexpr std::int32_t kVideoCodecAvcEncoder = 8;
inline constexpr std::int32_t kVideoCodecAvcDecoder = 257;
inline constexpr std::int32_t kVideoCodecH263 = 270;
inline constexpr std::int32_t kVideoCodecVp6 = 300;
inline constexpr std::int32_t kVideoCodecScreen = 313;

// B-frames the H.264 encoders opened from now on may use; 0 (the default)
// gives none, so that decoding order is display order. Samples of an
// encoder with B-frames carry their composition offsets
// (IHostCompositionOffset). Negative counts count as 0.
void SetAvcEncoderBFrames(int count);

// The NAL units of an Annex B byte stream (start codes and the zero bytes
// before them removed); empty when no start code is found.
std::vector<std::span<const std::uint8_t>> SplitAnnexB(std::span<const std::uint8_t> stream);

// Rewrites an Annex B byte stream as 4-byte big-endian length-prefixed NAL units.
std::vector<std::uint8_t> AnnexBToLengthPrefixed(std::span<const std::uint8_t> stream);

// Rewrites 4-byte length-prefixed NAL units as an Annex B byte stream;
// nothing when a length runs past the end.
std::optional<std::vector<std::uint8_t>> LengthPrefixedToAnnexB(std::span<const std::uint8_t> units);

// The AVCDecoderConfigurationRecord (4-byte NAL lengths, the first SPS and
// every PPS) of an Annex B parameter-set stream; nothing without SPS or PPS.
std::optional<std::vector<std::uint8_t>> BuildAvcDecoderConfigurationRecord(
    std::span<const std::uint8_t> annexBHeaders);

// The record wrapped as an "avcC" box: 4-byte big-endian box size, "avcC", record.
std::vector<std::uint8_t> WrapAvcCBox(std::span<const std::uint8_t> record);

// The bytes after the first "avcC" in configuration bytes: the record, whether
// the bytes are a whole box or "avcC" plus the record; empty when absent.
std::vector<std::uint8_t> AvcRecordFromConfigBytes(std::span<const std::uint8_t> config);

// Whether the layout of an H.264 configuration record is one libavcodec's
// decoder opens with: an avcC record (version 1) of at least 7 bytes whose
// every SPS and PPS length lies within it. Other bytes count as Annex B
// parameter sets and pass. The parameter sets' own syntax is left to the
// decoder, which meets it with the first sample.
bool AvcRecordLayoutIsSound(std::span<const std::uint8_t> record);

}  // namespace refhost
