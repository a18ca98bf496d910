// The PCM wave header of decoded audio for a stream.
#pragma once

#include <cstdint>
#include <vector>

#include "component/stream_records.h"

// 18 bytes (PCM) for one or two channels, 40 (extensible) beyond; the
// channel count and mask are made consistent with each other.
std::vector<std::uint8_t> MakePcmWaveHeader(const _AudioStream& stream);
