#include "com/module.h"

#include <atomic>

#include "platform/module_loader.h"

namespace {

std::atomic<long> gObjects{0};
std::atomic<long> gLocks{0};

// Decrements count unless it is already zero.
void DecrementToZero(std::atomic<long>& count) {
  long n = count.load();
  while (n > 0 && !count.compare_exchange_weak(n, n - 1)) {
  }
}

}  // namespace

void ModuleObjectCreated() { ++gObjects; }
void ModuleObjectDestroyed() { DecrementToZero(gObjects); }
void ModuleLock() { ++gLocks; }
void ModuleUnlock() { DecrementToZero(gLocks); }
bool ModuleCanUnload() { return gObjects.load() == 0 && gLocks.load() == 0; }

// Any address inside the module will do.
std::string ModulePath() { return ModuleFileName(reinterpret_cast<const void*>(&ModulePath)); }
