#include "flv/mp3_parser.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace {

// Kilobits per second by [MPEG-1 (bit 19 set)][layer field][bit-rate index];
// the reserved layer and the free and bad indexes give 0.
constexpr int kBitRates[2][4][16] = {
    {
        // MPEG-2 and MPEG-2.5
        {},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},       // Layer III
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},       // Layer II
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},  // Layer I
    },
    {
        // MPEG-1
        {},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},     // Layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},    // Layer II
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // Layer I
    },
};

constexpr int kVersionNumbers[4] = {3, 0, 2, 1};

// Truncation toward zero as the x86 conversion does it: a value without a
// 32-bit form (NaN included) becomes the integer minimum.
std::int32_t TruncateToInt32(double value) {
  if (!(value > -2147483649.0 && value < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// Length (without the padding byte) and duration of the frames of one call.
struct FrameMeasure {
  bool usable = false;  // false when the bit rate overflows the length formula
  std::int64_t length = 0;
  double duration = 0.0;  // ms
};

FrameMeasure MeasureFrames(std::int32_t bitRate, std::int32_t sampleRate, std::int32_t versionNumber) {
  FrameMeasure m;
  const std::int64_t product = static_cast<std::int64_t>(bitRate) * 144;
  if (product <= std::numeric_limits<std::int32_t>::max()) {
    m.usable = true;
    m.length = product / sampleRate;
    if (versionNumber >= 2) m.length /= 2;
  }
  m.duration = 1152000.0 / sampleRate;
  if (versionNumber >= 2) m.duration /= 2;
  return m;
}

}  // namespace

int CMP3Parser::CFrameHeader::GetVersion() const { return kVersionNumbers[(header >> kVersionShift) & 3u]; }

int CMP3Parser::CFrameHeader::GetBitRate() const {
  return kBitRates[(header >> kVersionShift) & 1u][(header >> kLayerShift) & 3u][(header >> kBitRateShift) & 15u];
}

int CMP3Parser::CFrameHeader::GetChannels() const {
  return ((header >> kChannelModeShift) & 3u) == kChannelModeMono ? 1 : 2;
}

CMP3Parser::CMP3Parser() : headerObject(std::make_unique<CFrameHeader>()) { Reset(0, 0); }

// The header goes first, then the frame table.
CMP3Parser::~CMP3Parser() {
  headerObject.reset();
  frameTable.clear();
  frameLengths.clear();
}

void CMP3Parser::Reset(int rate, int channelCount) {
  frameCount = 0;
  versionNumber = 0;
  layer = 0;
  bitRate = 0;
  totalDuration = 0.0;
  totalBytes = 0;
  sampleRate = rate;
  channels = channelCount;
  frameTable.clear();
  frameLengths.clear();
}

double CMP3Parser::Scan(const std::uint8_t* data, std::uint32_t count) {
  FrameTableEntry& entry = frameTable.emplace_back();
  CFrameHeader& h = *headerObject;

  // The stream's parameters and the bit rate stay as they are during a
  // call, so its frames are measured once, at its first frame.
  std::optional<FrameMeasure> measure;
  std::uint64_t n = 0;
  while (n + 4 < count) {
    h.SetBytes(data + n);
    if (h.IsValid() && (sampleRate == 0 || h.GetSampleRate() == sampleRate)) {
      if (sampleRate == 0) {
        sampleRate = h.GetSampleRate();
        channels = h.GetChannels();
        versionNumber = h.GetVersion();
        layer = h.GetLayer();
        bitRate = h.GetBitRate() * 1000;
      }
      if (!measure) measure = MeasureFrames(bitRate, sampleRate, versionNumber);
      // The running average of damaged data can make the length useless; such
      // a header is treated as not found so that the scan always moves on.
      const std::int64_t length = measure->usable ? measure->length + h.GetPadding() : 0;
      if (length > 0) {
        frameLengths.push_back(static_cast<std::uint32_t>(length));
        entry.duration += measure->duration;
        totalDuration += measure->duration;
        n += static_cast<std::uint64_t>(length);
        if (n >= count) break;
        ++frameCount;
        continue;
      }
    }
    ++n;
  }

  entry.lengthsEnd = frameLengths.size();
  totalBytes += count;
  // No frame found yet: keep the rate rather than divide by a zero duration.
  if (totalDuration > 0.0) bitRate = TruncateToInt32(static_cast<double>(totalBytes) * 8 / totalDuration * 1000);
  return entry.duration;
}
