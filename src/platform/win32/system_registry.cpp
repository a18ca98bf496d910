/*
 * Carries out registry edits under HKEY_CLASSES_ROOT and collects their outcome in one error code.
 * Each edit first passes its key through BelowClassesRoot, which refuses foreign roots before any
 * system call is made. Failures go to Fail instead of back to the caller, so the caller reads
 * Error() after the last edit.
 */
#include "platform/win32/system_registry.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace {

constexpr const char* kClassesRoot = "HKCR\\";

// The key's path below HKEY_CLASSES_ROOT; false for any other root and for
// the root itself (which is never deleted or written).
bool BelowClassesRoot(const std::string& key, std::wstring* path) {
  const std::size_t length = std::char_traits<char>::length(kClassesRoot);
  // The comparison is case-sensitive. "HKCR\.abc" yields ".abc", while "HKCR\" alone has just the
  // prefix's 5 characters and is refused; without that test DeleteTree would get an empty path.
  if (key.size() <= length || key.compare(0, length, kClassesRoot) != 0) return false;
  *path = win32_text::Widen(key.substr(length));
  return true;
}

}  // namespace

void CSystemRegistry::Fail(std::int32_t error) {
  if (error_ == ERROR_SUCCESS) error_ = error;
}

void CSystemRegistry::SetValue(const std::string& key, const std::string& name, const std::string& value) {
  std::wstring path;
  if (!BelowClassesRoot(key, &path)) return Fail(ERROR_INVALID_PARAMETER);
  HKEY handle = nullptr;
  // Opens the key if it exists, otherwise creates it along with missing parents, so no CreateKey
  // is needed first.
  LONG result = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                nullptr, &handle, nullptr);
  if (result != ERROR_SUCCESS) return Fail(result);
  const std::wstring valueName = win32_text::Widen(name);
  // The text "abc" is stored as 8 bytes: three UTF-16 units and the NUL.
  const std::wstring text = win32_text::Widen(value);
  // The size counts the terminating NUL.
  result = RegSetValueExW(handle, name.empty() ? nullptr : valueName.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  // Closed before the result is checked, so a failed write does not leak the handle.
  RegCloseKey(handle);
  if (result != ERROR_SUCCESS) Fail(result);
}

void CSystemRegistry::CreateKey(const std::string& key) {
  std::wstring path;
  if (!BelowClassesRoot(key, &path)) return Fail(ERROR_INVALID_PARAMETER);
  HKEY handle = nullptr;
  const LONG result = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_READ, nullptr, &handle, nullptr);
  if (result != ERROR_SUCCESS) return Fail(result);
  RegCloseKey(handle);
}

void CSystemRegistry::DeleteTree(const std::string& key) {
  std::wstring path;
  if (!BelowClassesRoot(key, &path)) return Fail(ERROR_INVALID_PARAMETER);
  // Named below the root, the key goes with its subkeys.
  const LONG result = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
  // A key that is already gone counts as deleted, so removal can be repeated.
  if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) Fail(result);
}
