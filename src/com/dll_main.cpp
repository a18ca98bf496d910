// The Windows entry point of the module. Apart from the other exports, which
// are built on the platform's COM types rather than the SDK's.
#if defined(_WIN32)
#include <windows.h>

// No per-thread work: thread attach and detach notifications are not wanted.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
#endif
