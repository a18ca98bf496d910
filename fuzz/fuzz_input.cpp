/*
 * Puts the fuzz bytes into an anonymous in-memory file and names it through /proc/self/fd, so the
 * path works only while the object holds its descriptor.
 */
#include "fuzz_input.h"

#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "com/class_factory.h"
#include "platform/com_ptr.h"

FuzzInputFile::FuzzInputFile(const std::uint8_t* data, std::size_t size) {
  fd_ = ::memfd_create("vozi-fuzz", 0);
  std::size_t done = 0;
  while (fd_ >= 0 && done < size) {
    // A write may take fewer bytes than asked, so each pass resumes at done.
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd_);
  path_ = CBstr(Utf8ToUtf16(path));
}

FuzzInputFile::~FuzzInputFile() {
  if (fd_ >= 0) ::close(fd_);
}

HRESULT CreateLinkedComponent(REFIID riid, void** ppv) {
  return CFLVFile3Factory::Instance().CreateInstance(nullptr, riid, ppv);
}
