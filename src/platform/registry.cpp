#include "platform/registry.h"

#include <fstream>

CRegistry& CRegistry::Instance() {
  static CRegistry registry;
  return registry;
}

void CRegistry::CreateKey(const std::string& key) {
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
    out << '[' << key << "]\n";
    for (const auto& [name, value] : values) out << (name.empty() ? "@" : name) << '=' << value << '\n';
  }
  return static_cast<bool>(out);
}

bool CRegistry::LoadFromFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  keys_.clear();
  std::string line;
  std::string current;
  while (std::getline(in, line)) {
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      current = line.substr(1, line.size() - 2);
      keys_[current];
    } else if (auto eq = line.find('='); eq != std::string::npos && !current.empty()) {
      std::string name = line.substr(0, eq);
      if (name == "@") name.clear();
      keys_[current][name] = line.substr(eq + 1);
    }
  }
  return true;
}
