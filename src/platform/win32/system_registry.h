// The system registry as a registration's editor: "HKCR\..." paths go to
// HKEY_CLASSES_ROOT (which the system maps to the machine's or the user's
// classes). The first failing call is remembered; later ones still run.
#pragma once

#include <cstdint>

#include "platform/registry_editor.h"

class CSystemRegistry final : public CRegistryEditor {
 public:
  void SetValue(const std::string& key, const std::string& name, const std::string& value) override;
  void CreateKey(const std::string& key) override;
  void DeleteTree(const std::string& key) override;

  // The system's error code of the first failure (ERROR_SUCCESS: none).
  std::int32_t Error() const { return error_; }

 private:
  void Fail(std::int32_t error);

  std::int32_t error_ = 0;
};
