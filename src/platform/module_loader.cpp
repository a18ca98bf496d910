/*
 * Wraps dlopen, dlsym and dladdr, and puts the file names that dladdr and /proc/self/exe give
 * through one helper to make them absolute.
 */
#include "platform/module_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <memory>

namespace {

std::string RealPath(const char* path) {
  // realpath allocates its result when the buffer is null, so free is the deleter; a path that
  // does not resolve comes back as an empty string.
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path, nullptr), &free);
  return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

namespace module_loader {

void* Load(const std::string& path, std::string* error) {
  // Never closed: objects and factories of the module may outlive any owner.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && error != nullptr) *error = dlerror();
  return handle;
}

void* Find(void* library, const char* name) { return dlsym(library, name); }

}  // namespace module_loader

std::string ModuleFileName(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return RealPath(info.dli_fname);
}

std::string ProgramFileName() { return RealPath("/proc/self/exe"); }
