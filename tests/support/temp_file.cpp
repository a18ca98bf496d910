#include "support/temp_file.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

namespace {
std::string TempDir() {
  const char* dir = std::getenv("TEST_TMPDIR");
  if (dir == nullptr || *dir == 0) dir = std::getenv("TMPDIR");
  return (dir != nullptr && *dir != 0) ? dir : "/tmp";
}
std::atomic<unsigned> counter{0};
// Process ids alone are not unique enough: Windows hands a finished process's
// id to the next one at once, and it cannot remove a file that is still open.
const std::string& ProcessTag() {
  static const std::string tag = std::to_string(::getpid()) + "_" + std::to_string(std::random_device{}());
  return tag;
}
}  // namespace

TempFile::TempFile(const std::string& suffix) {
  // A run that was killed leaves its files behind, and a later process may
  // get its id: a name already taken is passed over, so a test that wants
  // a path nothing exists at gets one.
  do {
    path_ = TempDir() + "/vozi_" + ProcessTag() + "_" + std::to_string(counter++) + suffix;
  } while (std::filesystem::exists(path_));
  bstr_ = CBstr(Utf8ToUtf16(path_));
}

TempFile::TempFile(const std::vector<std::uint8_t>& bytes, const std::string& suffix) : TempFile(suffix) {
  Write(bytes);
}

TempFile::~TempFile() { std::remove(path_.c_str()); }

std::vector<std::uint8_t> TempFile::Read() const { return ReadFileBytes(path_); }
void TempFile::Write(const std::vector<std::uint8_t>& bytes) const { WriteFileBytes(path_, bytes); }

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
