#include "platform/file.h"

// The same on every platform: the backends differ only in what the
// descriptor refers to.
CPlatformFile& CPlatformFile::operator=(CPlatformFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}
