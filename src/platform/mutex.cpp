#include "platform/mutex.h"

#include <atomic>
#include <new>

// The component takes its lock in every interface method, so a host that
// copies a file tag by tag takes it a few times per tag, nearly always
// without contention and often again inside itself. Entering again is
// found from the owner field without a locked instruction; the first entry
// and the last release are one compare-exchange and one exchange on a
// word that a contending thread waits on (0 free, 1 held, 2 held and
// waited for).
class CPlatformMutex {
 public:
  void Wait() {
    const void* me = Token();
    if (owner_.load(std::memory_order_relaxed) == me) {
      ++depth_;
      return;
    }
    int expected = kFree;
    if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
      WaitForTheWord();
    }
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
  }
  void Release() {
    if (--depth_ != 0) return;
    owner_.store(nullptr, std::memory_order_relaxed);
    if (state_.exchange(kFree, std::memory_order_release) == kWaited) WakeAWaiter();
  }

 private:
  static constexpr int kFree = 0;
  static constexpr int kHeld = 1;
  static constexpr int kWaited = 2;

  // Out of line, so that the uncontended path saves no registers.
  [[gnu::noinline]] void WaitForTheWord() {
    while (state_.exchange(kWaited, std::memory_order_acquire) != kFree) state_.wait(kWaited);
  }
  [[gnu::noinline]] void WakeAWaiter() { state_.notify_one(); }

  // A token of the calling thread: the address of a byte of its own.
  static const void* Token() {
    [[gnu::tls_model("initial-exec")]] static thread_local char token;
    return &token;
  }

  std::atomic<int> state_{kFree};
  // The holding thread: only that thread writes its token here (after
  // taking the word, and clears it before letting go), so a thread that
  // reads its own token holds the mutex.
  std::atomic<const void*> owner_{nullptr};
  unsigned depth_ = 0;  // entries of the holding thread
};

MutexHandle CreatePlatformMutex() { return new (std::nothrow) CPlatformMutex(); }

void ClosePlatformMutex(MutexHandle mutex) { delete mutex; }

void WaitPlatformMutex(MutexHandle mutex) {
  if (mutex != nullptr) mutex->Wait();
}

void ReleasePlatformMutex(MutexHandle mutex) {
  if (mutex != nullptr) mutex->Release();
}
