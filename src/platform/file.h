// Files for the byte streams. Paths arrive as UTF-16 and are opened as UTF-8.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/com_types.h"

enum class SeekOrigin { Begin, Current, End };

class CPlatformFile {
 public:
  CPlatformFile() = default;
  CPlatformFile(const CPlatformFile&) = delete;
  CPlatformFile& operator=(const CPlatformFile&) = delete;
  CPlatformFile(CPlatformFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  CPlatformFile& operator=(CPlatformFile&& other) noexcept;
  ~CPlatformFile() { Close(); }

  // Opens an existing file for reading (others may still read and write it),
  // with a sequential-scan hint. False when it cannot be opened.
  bool OpenForRead(const OLECHAR* path);
  // Creates the file, truncating an existing one. False on failure.
  bool CreateForWrite(const OLECHAR* path);
  bool IsOpen() const { return fd_ >= 0; }
  // Closes the file; false when the system reports a failure (the file is
  // closed all the same; for a written file its last bytes may be lost).
  bool Close();

  // One system read of up to count bytes; bytesRead is what arrived (0 at
  // the end of the file, which is a success). False on a system error.
  bool Read(void* buffer, std::uint32_t count, std::uint32_t& bytesRead);
  // One system read of up to count bytes at offset, as Read; the file
  // pointer that Read and Seek use is left unspecified.
  bool ReadAt(std::int64_t offset, void* buffer, std::uint32_t count, std::uint32_t& bytesRead);
  // ReadAt of up to firstCount bytes into first and, in the same system
  // call where the system has a scattering read, up to secondCount of the
  // bytes that follow into second (elsewhere second stays untouched);
  // bytesRead counts both. second receives bytes only once first is full.
  bool ReadAtScattered(std::int64_t offset, void* first, std::uint32_t firstCount, void* second,
                       std::uint32_t secondCount, std::uint32_t& bytesRead);
  // Writes count bytes; false unless all were written.
  bool Write(const void* buffer, std::uint32_t count, std::uint32_t& written);
  // Moves the file pointer; false when the system refuses.
  bool Seek(std::int64_t distance, SeekOrigin origin, std::int64_t* newPosition = nullptr);
  bool GetSize(std::int64_t& size) const;

 private:
  int fd_ = -1;
};
