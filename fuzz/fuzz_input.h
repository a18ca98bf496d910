// The byte streams read files only, so each fuzz input is placed in an
// in-memory file whose path the stream can open.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bstr.h"

class FuzzInputFile {
 public:
  FuzzInputFile(const std::uint8_t* data, std::size_t size);
  FuzzInputFile(const FuzzInputFile&) = delete;
  FuzzInputFile& operator=(const FuzzInputFile&) = delete;
  ~FuzzInputFile();
  BSTR Path() const { return path_.get(); }

 private:
  int fd_ = -1;
  CBstr path_;
};
