// COM apartments: a thread joins one (single-threaded or the multithreaded
// one) before it uses objects, and an object made in a single-threaded
// apartment is called only on that apartment's thread.
#pragma once

#include "platform/com_interfaces.h"

// On Windows these are ole32's own (the SDK declares them).
#if !defined(VOZI_COM_TYPES_FROM_SDK)
enum COINIT : DWORD {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
};

enum APTTYPE : int {
  APTTYPE_CURRENT = -1,
  APTTYPE_STA = 0,
  APTTYPE_MTA = 1,
  APTTYPE_NA = 2,
  APTTYPE_MAINSTA = 3,
};

enum APTTYPEQUALIFIER : int {
  APTTYPEQUALIFIER_NONE = 0,
};

constexpr HRESULT RPC_E_CHANGED_MODE = MakeHResult(0x80010106u);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeHResult(0x800401F0u);

// Joins the calling thread to an apartment of the kind flags names (S_OK),
// or counts one more join of the one it is in (S_FALSE); RPC_E_CHANGED_MODE
// when it is in the other kind. The first thread of the process to join a
// single-threaded apartment holds the main one.
HRESULT CoInitializeEx(void* reserved, DWORD flags);
// Ends one join; the last one leaves the apartment.
void CoUninitialize();
// The calling thread's apartment; CO_E_NOTINITIALIZED when it is in none.
HRESULT CoGetApartmentType(APTTYPE* type, APTTYPEQUALIFIER* qualifier);
#endif

// Whether the calling thread is in a single-threaded apartment (the main
// one or another), so that what it makes is called only on this thread.
inline bool InSingleThreadedApartment() {
  APTTYPE type = APTTYPE_CURRENT;
  APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
  if (FAILED(CoGetApartmentType(&type, &qualifier))) return false;
  return type == APTTYPE_STA || type == APTTYPE_MAINSTA;
}
