/*
 * Calls an object by raw slot numbers, as a C program without the C++ headers does.
 * DriveFLVFile3FromC first asks for the interface and returns 1 if it gets none. After that the
 * first failed step sets failed, which skips the later steps but still leads to the final Release.
 */
#include "c_client.h"

#include <stdint.h>

// COM's calling convention, as a C client declares it.
#if defined(_WIN32) && defined(__i386__)
#define C_STDCALL __stdcall
#else
#define C_STDCALL
#endif

typedef int32_t HResult;
typedef int32_t (C_STDCALL* QueryInterfaceSlot)(void* self, const void* iid, void** out);
typedef uint32_t (C_STDCALL* CountSlot)(void* self);
typedef HResult (C_STDCALL* GetLongSlot)(void* self, int32_t* value);
typedef HResult (C_STDCALL* PutLongSlot)(void* self, int32_t value);
typedef HResult (C_STDCALL* GetBoolSlot)(void* self, int16_t* value);
typedef HResult (C_STDCALL* PutBoolSlot)(void* self, int16_t value);

// Slots: IUnknown's three, IDispatch's four, then the interface's methods.
enum {
  kQueryInterface = 0,
  kAddRef = 1,
  kRelease = 2,
  kFirstMethod = 7,
  kGetStatus = kFirstMethod + 0,
  kGetSeekMode = kFirstMethod + 14,
  kPutSeekMode = kFirstMethod + 15,
  kGetCompressedVideo = kFirstMethod + 20,
  kPutCompressedVideo = kFirstMethod + 21,
};

// The object begins with a pointer to its table, so this reads that pointer and then indexes the
// table; kPutSeekMode, for example, is slot 7 + 15 = 22.
static void* Slot(void* object, int index) { return (*(void***)object)[index]; }

int DriveFLVFile3FromC(void* unknown, const void* iid) {
  void* file = 0;
  if (((QueryInterfaceSlot)Slot(unknown, kQueryInterface))(unknown, iid, &file) != 0 || file == 0) return 1;
  int failed = 0;
  const uint32_t held = ((CountSlot)Slot(file, kAddRef))(file);
  if (((CountSlot)Slot(file, kRelease))(file) != held - 1) failed = 2;
  int32_t mode = -1;
  if (!failed && ((PutLongSlot)Slot(file, kPutSeekMode))(file, 2) != 0) failed = 3;
  if (!failed && (((GetLongSlot)Slot(file, kGetSeekMode))(file, &mode) != 0 || mode != 2)) failed = 4;
  int16_t compressed = 0;
  // COM's 16-bit true is -1, and the getter must return exactly that, not just a nonzero value.
  if (!failed && ((PutBoolSlot)Slot(file, kPutCompressedVideo))(file, -1) != 0) failed = 5;
  if (!failed && (((GetBoolSlot)Slot(file, kGetCompressedVideo))(file, &compressed) != 0 || compressed != -1)) {
    failed = 6;
  }
  int32_t status = -1;
  if (!failed && (((GetLongSlot)Slot(file, kGetStatus))(file, &status) != 0 || status != 0)) failed = 7;
  ((CountSlot)Slot(file, kRelease))(file);
  return failed;
}
