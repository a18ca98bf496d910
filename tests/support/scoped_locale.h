// Switches the calling thread's locale for a scope, so code-page conversions
// can be tested without touching the process-wide locale: uselocale on POSIX
// systems, SetThreadLocale on Windows (whose thread ANSI code page follows
// it). Each platform takes its own names ("C.UTF-8", "en-US").
#pragma once

#include <initializer_list>

class ScopedLocale {
 public:
  // Tries the names in order; Ok() is false when none exists here.
  ScopedLocale(std::initializer_list<const char*> names);
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  ~ScopedLocale();
  bool Ok() const { return ok_; }

 private:
  bool ok_ = false;
  void* locale_ = nullptr;
  void* previous_ = nullptr;
};
