// The platform's own apartments, where the system has none (on Windows they
// are ole32's). There is no marshalling here: an apartment is only what a
// thread joined, which objects made on it may rely on.
#include "platform/apartment.h"

#include <atomic>

namespace {

struct ThreadApartment {
  unsigned joins = 0;  // 0: in none
  APTTYPE type = APTTYPE_CURRENT;
};
// Plain data in initial-exec storage, as the class table's thread listing:
// every refhost object asks at its making.
[[gnu::tls_model("initial-exec")]] thread_local ThreadApartment threadApartment;

// Whether a thread holds the main single-threaded apartment; the first to
// join one takes it, and it is free again when that thread leaves it.
std::atomic<bool> mainTaken{false};

}  // namespace

HRESULT CoInitializeEx(void*, DWORD flags) {
  ThreadApartment& mine = threadApartment;
  const bool single = (flags & COINIT_APARTMENTTHREADED) != 0;
  if (mine.joins != 0) {
    const bool inSingle = mine.type != APTTYPE_MTA;
    if (single != inSingle) return RPC_E_CHANGED_MODE;
    ++mine.joins;
    return S_FALSE;
  }
  if (single) {
    bool expected = false;
    mine.type = mainTaken.compare_exchange_strong(expected, true) ? APTTYPE_MAINSTA : APTTYPE_STA;
  } else {
    mine.type = APTTYPE_MTA;
  }
  mine.joins = 1;
  return S_OK;
}

void CoUninitialize() {
  ThreadApartment& mine = threadApartment;
  if (mine.joins == 0 || --mine.joins != 0) return;
  if (mine.type == APTTYPE_MAINSTA) mainTaken.store(false);
  mine.type = APTTYPE_CURRENT;
}

HRESULT CoGetApartmentType(APTTYPE* type, APTTYPEQUALIFIER* qualifier) {
  if (type == nullptr || qualifier == nullptr) return E_INVALIDARG;
  const ThreadApartment& mine = threadApartment;
  *qualifier = APTTYPEQUALIFIER_NONE;
  if (mine.joins == 0) {
    *type = APTTYPE_CURRENT;
    return CO_E_NOTINITIALIZED;
  }
  *type = mine.type;
  return S_OK;
}
