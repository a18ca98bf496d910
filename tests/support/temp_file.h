// Temporary files for tests: a unique path under the test temp folder,
// removed when the object goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bstr.h"

class TempFile {
 public:
  // A fresh path (the file is not created); suffix such as ".flv".
  explicit TempFile(const std::string& suffix = ".bin");
  // Creates the file with the given bytes.
  TempFile(const std::vector<std::uint8_t>& bytes, const std::string& suffix);
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::string& Path() const { return path_; }
  // The path as a BSTR for the component's methods (owned by this object).
  BSTR Bstr() const { return bstr_.get(); }
  std::vector<std::uint8_t> Read() const;
  void Write(const std::vector<std::uint8_t>& bytes) const;

 private:
  std::string path_;
  CBstr bstr_;
};

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
