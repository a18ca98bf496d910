// The module's bookkeeping for DllCanUnloadNow: live objects, and locks
// (LockServer and references to the class factory).
#pragma once

#include <string>

void ModuleObjectCreated();
void ModuleObjectDestroyed();
void ModuleLock();
// Ignored when no lock is held, so a stray unlock cannot wrap the count.
void ModuleUnlock();
// True when no object and no lock is outstanding.
bool ModuleCanUnload();

// The module's own file (UTF-8); empty when it cannot be had.
std::string ModulePath();

// Exports are the module's only default-visibility symbols (with the
// linker's export list).
#if defined(_WIN32)
#define VOZI_MODULE_EXPORT
#else
#define VOZI_MODULE_EXPORT __attribute__((visibility("default")))
#endif
