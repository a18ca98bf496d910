// The byte streams read files only, so each fuzz input is placed in an
// in-memory file whose path the stream can open.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bstr.h"
#include "voziridarud3/voziridarud3.h"

// A component object from the linked library's own class factory, as the
// module hands it to a host.
HRESULT CreateLinkedComponent(REFIID riid, void** ppv);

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

// Takes control values from the front of a fuzz input; past its end every
// value is 0, so short inputs still run.
class FuzzControl {
 public:
  FuzzControl(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return used_ < size_ ? data_[used_++] : 0; }
  std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() << 8 | Byte()); }
  bool Bit() { return (Byte() & 1) != 0; }
  // The input not yet taken.
  const std::uint8_t* Rest() const { return data_ + used_; }
  std::size_t RestSize() const { return size_ - used_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t used_ = 0;
};
