#include "process_setup.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <objbase.h>

#include <cstdio>
#endif

namespace flv3 {

#ifdef _WIN32

ProcessSetup::ProcessSetup() {
  _setmode(_fileno(stdout), _O_BINARY);
  joined_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

ProcessSetup::~ProcessSetup() {
  if (joined_) CoUninitialize();
}

#else

ProcessSetup::ProcessSetup() = default;
ProcessSetup::~ProcessSetup() = default;

#endif

}  // namespace flv3
