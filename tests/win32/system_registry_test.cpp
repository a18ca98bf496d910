// The system registry as registration's editor: what it writes under
// HKEY_CLASSES_ROOT, what it refuses, and that a tree goes whole.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/win32/system_registry.h"

namespace {

// A key of this test's own, with this process's id: other test programs run
// beside it in the same prefix.
std::string TestKey() { return "VoziRIDArud3.RegistryTest." + std::to_string(GetCurrentProcessId()); }

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

bool Exists(const std::string& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, Wide(key).c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

std::wstring Value(const std::string& key, const wchar_t* name) {
  wchar_t data[256] = {};
  DWORD size = sizeof(data) - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CLASSES_ROOT, Wide(key).c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
    return L"<missing>";
  }
  return data;
}

TEST(SystemRegistry, WritesValuesAndKeysAndDeletesWholeTrees) {
  const std::string key = TestKey();
  CSystemRegistry registry;
  registry.SetValue("HKCR\\" + key, "", "CFLVFile3 Object");
  registry.SetValue("HKCR\\" + key + "\\InprocServer32", "ThreadingModel", "apartment");
  registry.SetValue("HKCR\\" + key + "\\InprocServer32", "", "C:\\Program Files\\\xC3\xA9t\xC3\xA9\\v.dll");
  registry.CreateKey("HKCR\\" + key + "\\Programmable");
  EXPECT_EQ(registry.Error(), ERROR_SUCCESS);
  EXPECT_EQ(Value(key, nullptr), L"CFLVFile3 Object");
  EXPECT_EQ(Value(key + "\\InprocServer32", L"ThreadingModel"), L"apartment");
  // Texts arrive as UTF-8.
  EXPECT_EQ(Value(key + "\\InprocServer32", nullptr), L"C:\\Program Files\\\u00e9t\u00e9\\v.dll");
  EXPECT_TRUE(Exists(key + "\\Programmable"));

  registry.DeleteTree("HKCR\\" + key);
  EXPECT_EQ(registry.Error(), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(key));
  // A tree that is not there is as good as deleted.
  registry.DeleteTree("HKCR\\" + key);
  EXPECT_EQ(registry.Error(), ERROR_SUCCESS);
}

TEST(SystemRegistry, RefusesTheRootItselfAndOtherRoots) {
  const std::string key = TestKey();
  for (const std::string& refused : {std::string("HKCR\\"), std::string("HKCR"), std::string(""),
                                     "HKLM\\" + key, "HKCU\\" + key, key}) {
    SCOPED_TRACE(refused);
    CSystemRegistry registry;
    registry.DeleteTree(refused);
    registry.SetValue(refused, "", "x");
    registry.CreateKey(refused);
    EXPECT_EQ(registry.Error(), ERROR_INVALID_PARAMETER);
  }
  // The classes root is untouched.
  EXPECT_TRUE(Exists("CLSID"));
  EXPECT_FALSE(Exists(key));
}

}  // namespace
