// The Win32 file calls behind CPlatformFile, on UTF-16 paths. A file is a C runtime
// descriptor over its Win32 handle (negative when there is none); closing the
// descriptor closes the handle.
#pragma once

#include <cstdint>

namespace win32_file {

// Opens an existing file for reading, shared for reading and writing, with a
// sequential-scan hint; -1 on failure (also for a folder).
int OpenForRead(const char16_t* path);
// Creates the file or truncates it, shared for reading only; -1 on failure.
int CreateForWrite(const char16_t* path);
// False when the system reports a failure; the descriptor is gone anyway.
bool Close(int fd);
// One ReadFile of up to count bytes; 0 bytes at the end is a success.
bool Read(int fd, void* buffer, std::uint32_t count, std::uint32_t& bytesRead);
// One ReadFile at offset (OVERLAPPED); the end of the file gives 0 bytes.
bool ReadAt(int fd, std::int64_t offset, void* buffer, std::uint32_t count, std::uint32_t& bytesRead);
// WriteFile until count bytes are written; false on any failure.
bool Write(int fd, const void* buffer, std::uint32_t count, std::uint32_t& written);
// origin: 0 begin, 1 current, 2 end.
bool Seek(int fd, std::int64_t distance, int origin, std::int64_t* newPosition);
bool Size(int fd, std::int64_t& size);

}  // namespace win32_file
