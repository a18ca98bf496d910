// The Windows entry point of the module; it needs nothing of the component.
#if defined(_WIN32)
#include <windows.h>

// No per-thread work: thread attach and detach notifications are not wanted.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
#endif
