/*
 * Both builds walk the given names in order, keep the first one the system accepts and remember
 * the thread's earlier locale for the destructor to put back. When none is accepted, ok_ stays
 * false and the destructor changes nothing.
 */
#include "support/scoped_locale.h"

#if defined(_WIN32)

#include <windows.h>

#include <cstdint>
#include <string>

ScopedLocale::ScopedLocale(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const std::wstring wide(name, name + std::char_traits<char>::length(name));
    const LCID lcid = LocaleNameToLCID(wide.c_str(), 0);
    if (lcid == 0) continue;
    const LCID previous = GetThreadLocale();
    if (!SetThreadLocale(lcid)) continue;
    previous_ = reinterpret_cast<void*>(static_cast<std::uintptr_t>(previous));
    ok_ = true;
    break;
  }
}

ScopedLocale::~ScopedLocale() {
  if (ok_) SetThreadLocale(static_cast<LCID>(reinterpret_cast<std::uintptr_t>(previous_)));
}

#else

#include <locale.h>

ScopedLocale::ScopedLocale(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const locale_t locale = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) continue;
    locale_ = locale;
    previous_ = uselocale(locale);
    ok_ = true;
    break;
  }
}

ScopedLocale::~ScopedLocale() {
  if (!ok_) return;
  // The earlier locale goes back first, because a locale object must not be freed while the thread
  // still uses it.
  uselocale(static_cast<locale_t>(previous_));
  freelocale(static_cast<locale_t>(locale_));
}

#endif
