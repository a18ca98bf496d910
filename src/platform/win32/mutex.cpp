#include "platform/mutex.h"

#include <windows.h>

// The handle of a Win32 mutex, which is already re-entrant for its owner;
// CPlatformMutex is never defined, only its pointer type carries the handle.
namespace {
HANDLE AsHandle(MutexHandle mutex) { return reinterpret_cast<HANDLE>(mutex); }
}  // namespace

MutexHandle CreatePlatformMutex() {
  return reinterpret_cast<MutexHandle>(CreateMutexW(nullptr, FALSE, nullptr));
}

void ClosePlatformMutex(MutexHandle mutex) {
  if (mutex != nullptr) CloseHandle(AsHandle(mutex));
}

void WaitPlatformMutex(MutexHandle mutex) {
  if (mutex != nullptr) WaitForSingleObject(AsHandle(mutex), INFINITE);
}

void ReleasePlatformMutex(MutexHandle mutex) {
  if (mutex != nullptr) ReleaseMutex(AsHandle(mutex));
}
