/*
 * Converts between UTF-8 strings and filesystem paths, and opens files by UTF-8 name through the
 * wide call on Windows.
 */
#include "file_names.h"

#ifdef _WIN32
// The system's headers alone: the platform's COM types must not meet them.
#include <windows.h>
#endif

namespace flv3 {

std::filesystem::path PathFromUtf8(const std::string& name) {
  // The char8_t string makes path read the bytes as UTF-8; plain char would mean the native narrow
  // encoding.
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

#ifdef _WIN32

std::FILE* OpenFileUtf8(const std::string& name, const char* mode) {
  // Widened character by character, which suits ASCII modes such as "rb".
  const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(PathFromUtf8(name).c_str(), wideMode.c_str());
}

std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(Utf8FromPath(std::filesystem::path(argv[i])));
  return arguments;
}

#else

std::FILE* OpenFileUtf8(const std::string& name, const char* mode) { return std::fopen(name.c_str(), mode); }

#endif

}  // namespace flv3
