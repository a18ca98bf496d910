// Loading the component's DLL by path as a host does, its exports by name,
// and the files that loaded code comes from.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/module_loader.h"

namespace {

namespace fs = std::filesystem;

fs::path Utf8Path(const std::string& text) { return fs::path(reinterpret_cast<const char8_t*>(text.c_str())); }

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return fs::equivalent(Utf8Path(a), Utf8Path(b), error);
}

// The DLL again under a name outside ASCII, in the tests' temporary folder.
std::string CopyUnderWideName() {
  const char* tmp = std::getenv("TEST_TMPDIR");
  const fs::path folder = tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::temp_directory_path();
  const fs::path copy = folder / Utf8Path("m\xC3\xB3" "dulo-\xE2\x82\xAC.dll");
  // A copy an earlier run left behind is replaced (the runtime's copy_file
  // does not overwrite).
  std::error_code ignored;
  fs::remove(copy, ignored);
  fs::copy_file(VOZI_MODULE_PATH, copy);
  const std::u8string name = copy.u8string();
  return std::string(name.begin(), name.end());
}

TEST(ModuleLoader, FindsTheExportsByNameAndNothingElse) {
  for (const std::string& path : {std::string(VOZI_MODULE_PATH), CopyUnderWideName()}) {
    SCOPED_TRACE(path);
    std::string error;
    void* module = module_loader::Load(path, &error);
    ASSERT_NE(module, nullptr) << error;
    for (const char* name :
         {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer", "DllMain"}) {
      void* function = module_loader::Find(module, name);
      ASSERT_NE(function, nullptr) << name;
      EXPECT_TRUE(SameFile(ModuleFileName(function), path)) << name << ": " << ModuleFileName(function);
    }
    EXPECT_EQ(module_loader::Find(module, "VoziCreateFLVFile3"), nullptr);
    EXPECT_EQ(module_loader::Find(module, "_ZN5boost13serialization16singleton_module4lockEv"), nullptr);
  }
}

TEST(ModuleLoader, AMissingFileSaysWhich) {
  std::string error;
  EXPECT_EQ(module_loader::Load("no-such-module.dll", &error), nullptr);
  EXPECT_NE(error.find("no-such-module.dll"), std::string::npos) << error;
  EXPECT_EQ(module_loader::Load("no-such-module.dll", nullptr), nullptr);
}

TEST(ModuleLoader, ProgramAndModuleFileNames) {
  const std::string program = ProgramFileName();
  EXPECT_EQ(Utf8Path(program).filename(), "vozi_win32_tests.exe");
  EXPECT_TRUE(Utf8Path(program).is_absolute()) << program;
  // Code and data of this program.
  EXPECT_EQ(ModuleFileName(reinterpret_cast<const void*>(&ProgramFileName)), program);
  static const int data = 0;
  EXPECT_EQ(ModuleFileName(&data), program);
  // An address no module holds.
  EXPECT_EQ(ModuleFileName(reinterpret_cast<const void*>(std::uintptr_t{16})), "");
}

}  // namespace
