/*
 * Does file work through Win32 calls while its callers hold a C runtime descriptor. Adopt ties a
 * newly opened HANDLE to a descriptor, AsHandle fetches it back for each operation, and Close ends
 * both through _close. A failed open gives -1, which Close accepts as nothing to do.
 */
#include "platform/win32/file_handle.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace win32_file {
namespace {

HANDLE AsHandle(int fd) {
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

int Adopt(HANDLE handle, int flags) {
  if (handle == INVALID_HANDLE_VALUE) return -1;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  // Once adopted, the handle belongs to the descriptor and _close closes it; only a failed
  // adoption leaves it to be closed here.
  if (fd < 0) CloseHandle(handle);
  return fd;
}

}  // namespace

int OpenForRead(const char16_t* path) {
  if (path == nullptr || *path == 0) return -1;
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
  return Adopt(CreateFileW(reinterpret_cast<const wchar_t*>(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr),
               _O_RDONLY);
}

int CreateForWrite(const char16_t* path) {
  if (path == nullptr || *path == 0) return -1;
  // An existing file is emptied. While it is open here, others may open it for reading but not for
  // writing.
  return Adopt(CreateFileW(reinterpret_cast<const wchar_t*>(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
               _O_WRONLY);
}

bool Close(int fd) {
  return fd < 0 || _close(fd) == 0;
}

bool Read(int fd, void* buffer, std::uint32_t count, std::uint32_t& bytesRead) {
  bytesRead = 0;
  DWORD n = 0;
  if (!ReadFile(AsHandle(fd), buffer, count, &n, nullptr)) return false;
  // At the end of the file ReadFile succeeds with 0 bytes, so true with a count of 0 means the
  // end.
  bytesRead = n;
  return true;
}

bool ReadAt(int fd, std::int64_t offset, void* buffer, std::uint32_t count, std::uint32_t& bytesRead) {
  bytesRead = 0;
  if (offset < 0) return false;
  OVERLAPPED at{};
  // The offset travels as two 32-bit halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1. These
  // handles are synchronous, so the read also moves the file position, and a following Read goes
  // on from there.
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD n = 0;
  if (!ReadFile(AsHandle(fd), buffer, count, &n, &at)) {
    // A positioned read at or past the end fails with this code instead of
    // returning 0 bytes.
    return GetLastError() == ERROR_HANDLE_EOF;
  }
  bytesRead = n;
  return true;
}

bool Write(int fd, const void* buffer, std::uint32_t count, std::uint32_t& written) {
  written = 0;
  const HANDLE handle = AsHandle(fd);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const auto* p = static_cast<const unsigned char*>(buffer);
  // Goes on after a short write until all bytes are out. A write of 0 bytes counts as failure, or
  // the loop might not end; written then still tells how much was stored.
  while (written < count) {
    DWORD n = 0;
    if (!WriteFile(handle, p + written, count - written, &n, nullptr) || n == 0) return false;
    written += n;
  }
  return true;
}

bool Seek(int fd, std::int64_t distance, int origin, std::int64_t* newPosition) {
  // Any origin other than 0 or 1 counts from the end of the file.
  const DWORD method = origin == 0 ? FILE_BEGIN : origin == 1 ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER move;
  move.QuadPart = distance;
  LARGE_INTEGER now;
  if (!SetFilePointerEx(AsHandle(fd), move, &now, method)) return false;
  if (newPosition != nullptr) *newPosition = now.QuadPart;
  return true;
}

bool Size(int fd, std::int64_t& size) {
  size = 0;
  LARGE_INTEGER value;
  if (!GetFileSizeEx(AsHandle(fd), &value)) return false;
  size = value.QuadPart;
  return true;
}

}  // namespace win32_file
