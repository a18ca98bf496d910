/*
 * Keeps registry keys in a sorted map in memory and moves them to and from a line-based text file.
 * EditRegistryStore runs the whole cycle under a lock: it finds the file's name, loads or clears
 * the shared instance, applies the caller's edit and saves the result. Encode and Decode are the
 * two halves of the file format and must change together. CRegistry's own methods take no lock.
 */
#include "platform/registry.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <system_error>

namespace {

// The file is line based: a key line is "[key]", a value line "name=value",
// "@" naming the default value. Characters that would break that shape are
// written as %XX, so any key, name and value reads back as it was saved.
std::string Encode(std::string_view text, std::string_view special) {
  std::string out;
  for (const char c : text) {
    // The percent sign is escaped too, or a literal "%41" would read back as "A". With '=' in
    // special, "a=b" becomes "a%3Db".
    if (c == '%' || c == '\n' || c == '\r' || special.find(c) != std::string_view::npos) {
      char hex[4];
      std::snprintf(hex, sizeof(hex), "%%%02X", static_cast<unsigned char>(c));
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the percent sign: "%3D" gives 3 * 16 + 13 = 61, which is '='. A
    // percent sign without two hex digits after it is kept as it stands.
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

CRegistry& CRegistry::Instance() {
  static CRegistry registry;
  return registry;
}

void CRegistry::CreateKey(const std::string& key) {
  // For HKCR\CLSID\X the loop enters HKCR, then HKCR\CLSID. operator[] adds a missing key and
  // leaves the values of an existing one alone.
  std::string::size_type pos = 0;
  while ((pos = key.find('\\', pos + 1)) != std::string::npos) keys_[key.substr(0, pos)];
  keys_[key];
}

void CRegistry::SetValue(const std::string& key, const std::string& name, const std::string& value) {
  CreateKey(key);
  keys_[key][name] = value;
}

std::optional<std::string> CRegistry::GetValue(const std::string& key, const std::string& name) const {
  auto k = keys_.find(key);
  if (k == keys_.end()) return std::nullopt;
  auto v = k->second.find(name);
  if (v == k->second.end()) return std::nullopt;
  return v->second;
}

bool CRegistry::KeyExists(const std::string& key) const { return keys_.count(key) != 0; }

void CRegistry::DeleteTree(const std::string& key) {
  // The trailing separator spares siblings that merely begin alike: deleting HKCR\A takes HKCR\A\B
  // but not HKCR\AB.
  const std::string prefix = key + "\\";
  for (auto it = keys_.begin(); it != keys_.end();) {
    if (it->first == key || it->first.compare(0, prefix.size(), prefix) == 0) {
      it = keys_.erase(it);
    } else {
      ++it;
    }
  }
}

void CRegistry::Clear() { keys_.clear(); }

bool CRegistry::SaveToFile(const std::string& path) const {
  std::ofstream out(path, std::ios::trunc);
  if (!out) return false;
  for (const auto& [key, values] : keys_) {
    out << '[' << Encode(key, "") << "]\n";
    for (const auto& [name, value] : values) {
      // A name that really is "@" is written as "%40", apart from the default value's bare "@".
      // Escaping '=' lets loading split at the first one, and escaping '[' keeps a name from
      // making its line look like a key line.
      out << (name.empty() ? "@" : Encode(name, "=[@")) << '=' << Encode(value, "") << '\n';
    }
  }
  return static_cast<bool>(out);
}

bool CRegistry::LoadFromFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  // Cleared only once the file is open, so a failed open leaves the keys in memory as they were.
  keys_.clear();
  std::string line;
  std::string current;
  while (std::getline(in, line)) {
    // Tested before the value form, because a key may itself contain '='. Lines of neither shape,
    // and values ahead of the first key, are skipped.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      current = Decode(std::string_view(line).substr(1, line.size() - 2));
      keys_[current];
    } else if (auto eq = line.find('='); eq != std::string::npos && !current.empty()) {
      const std::string_view raw(line);
      // The comparison uses the raw text, so "%40" still decodes to a name of "@" and not to the
      // default value.
      const std::string name = raw.substr(0, eq) == "@" ? std::string() : Decode(raw.substr(0, eq));
      keys_[current][name] = Decode(raw.substr(eq + 1));
    }
  }
  return true;
}

std::string GuidToRegistryString(REFGUID g) {
  // The text takes 38 characters and a terminator.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(g.Data1), g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::string RegistryStoreFile() {
  // A variable that is set but empty counts as unset, so the next choice is tried.
  const auto nonEmpty = [](const char* name) -> const char* {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
  };
  if (const char* file = nonEmpty("VOZI_REGISTRY_FILE")) return file;
  if (const char* config = nonEmpty("XDG_CONFIG_HOME")) return std::string(config) + "/voziridarud3/registry";
  if (const char* home = nonEmpty("HOME")) return std::string(home) + "/.config/voziridarud3/registry";
  return {};
}

bool EditRegistryStore(const std::function<void(CRegistry&)>& edit) {
  static std::mutex editing;
  std::lock_guard<std::mutex> guard(editing);
  const std::string file = RegistryStoreFile();
  if (file.empty()) return false;
  CRegistry& registry = CRegistry::Instance();
  std::error_code error;
  // Only a file known to be absent starts an empty store. If the check or the load fails, the edit
  // is dropped, since saving would replace a store that was not read.
  if (std::filesystem::exists(file, error)) {
    if (!registry.LoadFromFile(file)) return false;
  } else if (error) {
    return false;
  } else {
    // The shared instance may still hold keys from an earlier edit.
    registry.Clear();
  }
  edit(registry);
  const std::filesystem::path folder = std::filesystem::path(file).parent_path();
  // The error is not looked at here: without the folder, SaveToFile cannot open the file and
  // returns false.
  if (!folder.empty()) std::filesystem::create_directories(folder, error);
  return registry.SaveToFile(file);
}
