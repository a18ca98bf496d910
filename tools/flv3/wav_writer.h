// A RIFF WAVE file written as the PCM arrives: the header goes out first
// with sizes to be filled in, the samples are appended, and the sizes are
// put in at the end, so memory stays the same whatever the duration. The
// format's sizes are 32-bit: data beyond what they hold (about 4 GiB) is
// refused.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace flv3 {

class WavWriter {
 public:
  // The most PCM bytes a file with a format block of formatLength bytes holds.
  static std::uint64_t MaxDataBytes(std::size_t formatLength);
  // The format block written for a wave header (WAVEFORMATEX): the plain
  // 16-byte PCM format, or the whole header with its extra bytes.
  static std::size_t FormatLength(const std::vector<std::uint8_t>& waveHeader);

  // Creates path and writes the header of waveHeader's format; false with
  // a reason in error, which names the file as name (the target the user
  // gave, where path is its temporary file).
  bool Open(const std::string& path, const std::string& name, const std::vector<std::uint8_t>& waveHeader,
            std::string& error);
  bool IsOpen() const { return file_ != nullptr; }
  // Appends samples; false (nothing written) when the file would grow past
  // what its sizes hold, or when the write fails.
  bool Append(const std::uint8_t* data, std::size_t size, std::string& error);
  // Pads to an even length, fills in the sizes and closes; false with a
  // reason when any of it fails.
  bool Finish(std::string& error);
  std::uint64_t DataBytes() const { return dataBytes_; }

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
  std::string name_;
  std::size_t formatLength_ = 0;
  std::uint64_t dataBytes_ = 0;
};

}  // namespace flv3
