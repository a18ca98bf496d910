// A record field that a method without the component lock reads (or
// writes) while a locked method on another thread may write (or read) it:
// the time, duration and track properties. Every access is one atomic load
// or store, so such a getter never meets a torn or racing value; relaxed
// order is enough, since each getter promises one field's value and no
// order with other fields. Otherwise it reads and writes like the plain
// type. Read-modify-write forms are load then store: only methods that
// hold the lock use them, and the unlocked puts store whole values.
#pragma once

#include <atomic>

template <typename T>
class CUnlockedField {
 public:
  CUnlockedField(T value = T()) noexcept : value_(value) {}  // NOLINT: reads as the plain type
  CUnlockedField(const CUnlockedField& other) noexcept : value_(other.Load()) {}
  CUnlockedField& operator=(const CUnlockedField& other) noexcept {
    Store(other.Load());
    return *this;
  }
  CUnlockedField& operator=(T value) noexcept {
    Store(value);
    return *this;
  }
  operator T() const noexcept { return Load(); }  // NOLINT: reads as the plain type

  CUnlockedField& operator+=(T delta) noexcept {
    Store(Load() + delta);
    return *this;
  }
  CUnlockedField& operator-=(T delta) noexcept {
    Store(Load() - delta);
    return *this;
  }

  T Load() const noexcept { return value_.load(std::memory_order_relaxed); }
  void Store(T value) noexcept { value_.store(value, std::memory_order_relaxed); }

 private:
  static_assert(std::atomic<T>::is_always_lock_free, "an unlocked getter must never wait");
  std::atomic<T> value_;
};
