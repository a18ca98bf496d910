// A small hierarchical key/value store standing in for the system registry.
// Keys are paths with '\' separators below a root ("HKCR", "HKCU"); each key
// has a default value (empty name) and named string values.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/com_types.h"
#include "platform/registry_editor.h"

class CRegistry final : public CRegistryEditor {
 public:
  static CRegistry& Instance();

  void SetValue(const std::string& key, const std::string& name, const std::string& value) override;
  std::optional<std::string> GetValue(const std::string& key, const std::string& name) const;
  // Creates the key (and its parents) without values.
  void CreateKey(const std::string& key) override;
  bool KeyExists(const std::string& key) const;
  // Removes the key with all its subkeys and values.
  void DeleteTree(const std::string& key) override;
  void Clear();

  // Persists to / loads from a text file the caller names; false on failure.
  bool SaveToFile(const std::string& path) const;
  bool LoadFromFile(const std::string& path);

 private:
  // key path -> (value name -> value); a key with no values still has an entry.
  std::map<std::string, std::map<std::string, std::string>> keys_;
};

// A GUID as the registry writes it: "{CB79B49C-6F7C-42E0-A18A-1D5DA58D77ED}".
std::string GuidToRegistryString(REFGUID guid);

// The file holding the user's registry store: $VOZI_REGISTRY_FILE when set
// and not empty, else $XDG_CONFIG_HOME/voziridarud3/registry, else
// $HOME/.config/voziridarud3/registry; empty when none of them is set.
std::string RegistryStoreFile();

// Loads the user's store into CRegistry::Instance() (empty when the file does
// not exist yet), lets edit change it and saves it, creating the file's
// folder. False when the file cannot be named, read or written. One edit at
// a time per process.
bool EditRegistryStore(const std::function<void(CRegistry&)>& edit);
