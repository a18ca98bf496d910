#include "settings_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "output_file.h"
#include "platform/bstr.h"

namespace flv3 {

namespace {
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
}  // namespace

bool ReadSettingsFile(const std::string& path, std::u16string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot read " + path;
    return false;
  }
  std::string_view utf8 = bytes;
  if (utf8.starts_with(kUtf8Bom)) utf8.remove_prefix(kUtf8Bom.size());
  text = Utf8ToUtf16(utf8);
  return true;
}

bool WriteSettingsFile(const std::string& target, const std::u16string& text, std::string& error) {
  return WriteOutput(target, error, [&](const std::string& path, std::string& why) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
      why = "cannot write " + target + ": " + std::strerror(errno);
      return false;
    }
    out << Utf16ToUtf8(text);
    out.close();
    if (!out) {
      why = "cannot write " + target;
      return false;
    }
    return true;
  });
}

}  // namespace flv3
