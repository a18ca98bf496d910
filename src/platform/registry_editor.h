// The edits registration makes to a registry: the platform's store, or on
// Windows the system registry. Keys are paths with '\' separators below a
// root ("HKCR"); the empty name is a key's default value. Texts are UTF-8.
#pragma once

#include <string>

class CRegistryEditor {
 public:
  virtual void SetValue(const std::string& key, const std::string& name, const std::string& value) = 0;
  // Creates the key (and its parents) without values.
  virtual void CreateKey(const std::string& key) = 0;
  // Removes the key with all its subkeys and values; nothing when it is missing.
  virtual void DeleteTree(const std::string& key) = 0;

 protected:
  ~CRegistryEditor() = default;
};
