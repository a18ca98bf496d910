#include "input_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "file_names.h"

namespace flv3 {

namespace {

namespace fs = std::filesystem;

// HRESULT_FROM_WIN32 of ERROR_FILE_NOT_FOUND and ERROR_HANDLE_EOF.
constexpr HRESULT kFileNotFound = MakeHResult(0x80070002u);
constexpr HRESULT kEndOfFile = MakeHResult(0x80070026u);

}  // namespace

std::optional<CallResult> CheckInputFile(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(PathFromUtf8(path), ec);
  if (status.type() == fs::file_type::not_found) return CallResult{kFileNotFound, "no such file"};
  if (ec) return CallResult{E_FAIL, ec.message()};
  if (fs::is_directory(status)) return CallResult{E_ACCESSDENIED, "is a directory"};
  // Devices and pipes have no size to check; the component reads them as they come.
  if (!fs::is_regular_file(status)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(PathFromUtf8(path), ec);
  if (ec) return CallResult{E_FAIL, ec.message()};
  if (size == 0) return CallResult{kEndOfFile, "empty file"};
  // The component reads a file it cannot open as empty, which it reports as
  // a format error: a file the user may not read is told as such.
  errno = 0;
  if (std::FILE* file = OpenFileUtf8(path, "rb")) {
    std::fclose(file);
    return std::nullopt;
  }
  const int reason = errno;
  const bool denied = reason == EACCES || reason == EPERM;
  return CallResult{denied ? E_ACCESSDENIED : E_FAIL, reason != 0 ? std::strerror(reason) : "cannot be read"};
}

}  // namespace flv3
