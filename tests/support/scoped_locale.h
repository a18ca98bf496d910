// Switches the calling thread's locale (uselocale) for a scope, so code-page
// conversions can be tested without touching the process-wide locale.
#pragma once

#include <locale.h>

#include <initializer_list>

class ScopedLocale {
 public:
  // Tries the names in order; Ok() is false when none exists here.
  ScopedLocale(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      locale_ = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
      if (locale_ != static_cast<locale_t>(nullptr)) break;
    }
    if (Ok()) previous_ = uselocale(locale_);
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  ~ScopedLocale() {
    if (!Ok()) return;
    uselocale(previous_);
    freelocale(locale_);
  }
  bool Ok() const { return locale_ != static_cast<locale_t>(nullptr); }

 private:
  locale_t locale_ = static_cast<locale_t>(nullptr);
  locale_t previous_ = static_cast<locale_t>(nullptr);
};
