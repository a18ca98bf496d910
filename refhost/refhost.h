// The reference host: memory-backed media objects (frames, compressed
// frames, pictures, audio buffers, video and audio formats) and codecs
// backed by FFmpeg's libraries.
#pragma once

#include <span>

#include "host/host_interfaces.h"
#include "platform/class_table.h"

namespace refhost {

// One class the reference host serves.
struct RefHostClass {
  const CLSID* clsid;
  const char* name;  // the class's name in host_ids.h, without CLSID_
  HRESULT (*create)(IUnknown* outer, REFIID riid, void** ppv);
};

// Every refhost class: what RegisterRefHostClasses registers and what the
// Windows server module (refhost.dll) serves.
std::span<const RefHostClass> RefHostClasses();

// Registers every refhost class in the platform's class table (in-process
// and any context). Safe to call more than once.
void RegisterRefHostClasses();

// Class creators, usable with RegisterClassObject.
HRESULT CreateHostVideoCodec(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateHostAudioCodec(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace refhost
