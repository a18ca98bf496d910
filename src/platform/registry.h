// A small hierarchical key/value store standing in for the system registry.
// Keys are paths with '\' separators below a root ("HKCR", "HKCU"); each key
// has a default value (empty name) and named string values.
#pragma once

#include <map>
#include <optional>
#include <string>

class CRegistry {
 public:
  static CRegistry& Instance();

  void SetValue(const std::string& key, const std::string& name, const std::string& value);
  std::optional<std::string> GetValue(const std::string& key, const std::string& name) const;
  // Creates the key (and its parents) without values.
  void CreateKey(const std::string& key);
  bool KeyExists(const std::string& key) const;
  // Removes the key with all its subkeys and values.
  void DeleteTree(const std::string& key);
  void Clear();

  // Persists to / loads from a text file the caller names; false on failure.
  bool SaveToFile(const std::string& path) const;
  bool LoadFromFile(const std::string& path);

 private:
  // key path -> (value name -> value); a key with no values still has an entry.
  std::map<std::string, std::map<std::string, std::string>> keys_;
};
