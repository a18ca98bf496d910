#include "platform/mutex.h"

#include <mutex>
#include <new>

class CPlatformMutex {
 public:
  std::recursive_mutex mutex;
};

MutexHandle CreatePlatformMutex() { return new (std::nothrow) CPlatformMutex(); }

void ClosePlatformMutex(MutexHandle mutex) { delete mutex; }

void WaitPlatformMutex(MutexHandle mutex) {
  if (mutex != nullptr) mutex->mutex.lock();
}

void ReleasePlatformMutex(MutexHandle mutex) {
  if (mutex != nullptr) mutex->mutex.unlock();
}
