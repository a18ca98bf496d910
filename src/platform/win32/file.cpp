/*
 * Implements CPlatformFile on the win32_file functions, with one descriptor in fd_ that is
 * negative while no file is open. Opening first closes the file held before, even if the new open
 * then fails. Reads and writes zero their count and check fd_ before calling down, so on a closed
 * object they return false with a count of 0.
 */
#include "platform/file.h"

#include "platform/win32/file_handle.h"

bool CPlatformFile::OpenForRead(const OLECHAR* path) {
  Close();
  fd_ = win32_file::OpenForRead(AsU16(path));
  return fd_ >= 0;
}

bool CPlatformFile::CreateForWrite(const OLECHAR* path) {
  Close();
  fd_ = win32_file::CreateForWrite(AsU16(path));
  return fd_ >= 0;
}

bool CPlatformFile::Close() {
  const bool closed = win32_file::Close(fd_);
  // Forgotten even when closing fails, so a later Close cannot close a descriptor number that has
  // since been reused.
  fd_ = -1;
  return closed;
}

bool CPlatformFile::Read(void* buffer, std::uint32_t count, std::uint32_t& bytesRead) {
  bytesRead = 0;
  return fd_ >= 0 && win32_file::Read(fd_, buffer, count, bytesRead);
}

bool CPlatformFile::ReadAt(std::int64_t offset, void* buffer, std::uint32_t count, std::uint32_t& bytesRead) {
  bytesRead = 0;
  return fd_ >= 0 && win32_file::ReadAt(fd_, offset, buffer, count, bytesRead);
}

bool CPlatformFile::ReadAtScattered(std::int64_t offset, void* first, std::uint32_t firstCount, void*,
                                    std::uint32_t, std::uint32_t& bytesRead) {
  // The first part only: a scattering ReadFile needs unbuffered, page-aligned I/O.
  return ReadAt(offset, first, firstCount, bytesRead);
}

bool CPlatformFile::Write(const void* buffer, std::uint32_t count, std::uint32_t& written) {
  written = 0;
  return fd_ >= 0 && win32_file::Write(fd_, buffer, count, written);
}

bool CPlatformFile::Seek(std::int64_t distance, SeekOrigin origin, std::int64_t* newPosition) {
  // These are the origin numbers win32_file::Seek expects.
  const int from = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? 1 : 2;
  return fd_ >= 0 && win32_file::Seek(fd_, distance, from, newPosition);
}

bool CPlatformFile::GetSize(std::int64_t& size) const {
  size = 0;
  return fd_ >= 0 && win32_file::Size(fd_, size);
}
