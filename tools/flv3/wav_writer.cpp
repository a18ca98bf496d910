/*
 * Streams PCM into a RIFF WAVE file whose final length is unknown at the start. Open writes a
 * header with both size fields zero, Append adds samples and counts them in dataBytes_, and Finish
 * seeks back to fill in the sizes. The calls must come in that order, and the output must be
 * seekable.
 */
#include "wav_writer.h"

#include <algorithm>
#include <cerrno>

#include "file_names.h"
#include "output_file.h"

namespace flv3 {

namespace {

constexpr std::size_t kWaveHeaderSize = 18;

// Shifts put the low byte first, as RIFF requires, whatever the host's byte order.
void Put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// "RIFF" size, "WAVE", "fmt " size, the format, "data" size: the bytes the
// RIFF size counts besides the data and its pad byte.
std::uint64_t RiffOverhead(std::size_t formatLength) { return 4 + 8 + formatLength + 8; }

// The data chunk's size field follows "RIFF", its size, "WAVE", "fmt ", its
// size, the format and "data".
constexpr std::size_t kDataSizeOffset = 24;

}  // namespace

std::uint64_t WavWriter::MaxDataBytes(std::size_t formatLength) {
  // The RIFF size counts the data and an odd length's pad byte.
  return 0xFFFFFFFFull - RiffOverhead(formatLength) - 1;
}

std::size_t WavWriter::FormatLength(const std::vector<std::uint8_t>& waveHeader) {
  if (waveHeader.size() < kWaveHeaderSize) return 0;
  // Bytes 16 and 17 hold the count of extra bytes, low byte first: a count of 22 gives 18 + 22 =
  // 40, capped at what the vector holds.
  const std::size_t extra = waveHeader[16] | (waveHeader[17] << 8);
  return extra == 0 ? 16 : std::min(waveHeader.size(), kWaveHeaderSize + extra);
}

bool WavWriter::Open(const std::string& path, const std::string& name, const std::vector<std::uint8_t>& waveHeader,
                     std::string& error) {
  formatLength_ = FormatLength(waveHeader);
  if (formatLength_ == 0) {
    error = "no wave format";
    return false;
  }
  name_ = name;
  dataBytes_ = 0;
  errno = 0;
  file_.reset(OpenFileUtf8(path, "wb"));
  if (!file_) {
    error = WithSystemReason("cannot create " + name);
    return false;
  }
  std::string bytes = "RIFF";
  Put32(bytes, 0);
  bytes += "WAVEfmt ";
  Put32(bytes, static_cast<std::uint32_t>(formatLength_));
  bytes.append(reinterpret_cast<const char*>(waveHeader.data()), formatLength_);
  bytes += "data";
  Put32(bytes, 0);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
    error = CannotWrite(name);
    return false;
  }
  return true;
}

bool WavWriter::Append(const std::uint8_t* data, std::size_t size, std::string& error) {
  if (!file_) {
    error = "no WAV file is open";
    return false;
  }
  // Checked before writing, so the 32-bit casts in Finish cannot truncate. A 16-byte format allows
  // 4294967295 - 36 - 1 = 4294967258 bytes.
  if (dataBytes_ + size > MaxDataBytes(formatLength_)) {
    error = "the audio is longer than a WAV file can hold (4 GiB of samples); choose a shorter range with --from/--to";
    return false;
  }
  errno = 0;
  if (size > 0 && std::fwrite(data, 1, size, file_.get()) != size) {
    error = CannotWrite(name_);
    return false;
  }
  dataBytes_ += size;
  return true;
}

bool WavWriter::Finish(std::string& error) {
  if (!file_) {
    error = "no WAV file is open";
    return false;
  }
  bool ok = true;
  errno = 0;
  // The pad byte must go out before the seeks below, while the position is still at the end of the
  // samples.
  if (dataBytes_ & 1) ok = std::fputc(0, file_.get()) != EOF;
  std::string riff;
  // The pad counts here but not in the data size: 5 bytes after a 16-byte format give 36 + 5 + 1 =
  // 42 here and 5 there.
  Put32(riff, static_cast<std::uint32_t>(RiffOverhead(formatLength_) + dataBytes_ + (dataBytes_ & 1)));
  std::string data;
  Put32(data, static_cast<std::uint32_t>(dataBytes_));
  ok = ok && std::fseek(file_.get(), 4, SEEK_SET) == 0 && std::fwrite(riff.data(), 1, 4, file_.get()) == 4 &&
       std::fseek(file_.get(), static_cast<long>(kDataSizeOffset + formatLength_), SEEK_SET) == 0 &&
       std::fwrite(data.data(), 1, 4, file_.get()) == 4;
  // fclose stands first so that it runs even after a failure, and its result counts because
  // buffered bytes may only be written now. release() keeps Closer from closing the file again.
  ok = std::fclose(file_.release()) == 0 && ok;
  if (!ok) error = CannotWrite(name_);
  return ok;
}

}  // namespace flv3
