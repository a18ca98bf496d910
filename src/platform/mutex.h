// Unnamed mutex, re-entrant for the thread that holds it. A null handle is
// allowed: waits return at once and releases are skipped.
#pragma once

#include <memory>

class CPlatformMutex;
using MutexHandle = CPlatformMutex*;

// Null when the mutex cannot be created.
MutexHandle CreatePlatformMutex();
void ClosePlatformMutex(MutexHandle mutex);
// Waits without a time-out; nothing happens for a null handle.
void WaitPlatformMutex(MutexHandle mutex);
void ReleasePlatformMutex(MutexHandle mutex);

// Holds the mutex for a scope; releases it on every way out.
class CMutexLock {
 public:
  explicit CMutexLock(MutexHandle mutex) : mutex_(mutex) { WaitPlatformMutex(mutex_); }
  CMutexLock(const CMutexLock&) = delete;
  CMutexLock& operator=(const CMutexLock&) = delete;
  ~CMutexLock() {
    if (mutex_ != nullptr) ReleasePlatformMutex(mutex_);
  }

 private:
  MutexHandle mutex_;
};
