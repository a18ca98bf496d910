// Loading a library by path and finding its functions, and the files that
// loaded code came from. Free of COM types, so that each system's backend
// can include its own headers.
#pragma once

#include <string>

namespace module_loader {

// Loads the library at path (UTF-8) for the rest of the process; null, with
// the reason in *error (when not null), when it cannot be loaded.
void* Load(const std::string& path, std::string* error);

// The address of the library's exported function name; null when it has none.
void* Find(void* library, const char* name);

}  // namespace module_loader

// Absolute path (UTF-8) of the loaded file (module or program) that holds
// address; empty when it cannot be had.
std::string ModuleFileName(const void* address);

// Absolute path (UTF-8) of the running program; empty when it cannot be had.
std::string ProgramFileName();
