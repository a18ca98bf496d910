/*
 * Switches stdout and joins COM on construction, then leaves COM on destruction.
 */
#include "process_setup.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <objbase.h>

#include <cstdio>
#endif

#include "platform/apartment.h"

namespace flv3 {

ProcessSetup::ProcessSetup() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  // S_FALSE, for an apartment already joined, also succeeds and also needs its CoUninitialize.
  joined_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

ProcessSetup::~ProcessSetup() {
  if (joined_) CoUninitialize();
}

}  // namespace flv3
