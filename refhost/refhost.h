// The reference host: memory-backed media objects (frames, compressed
// frames, pictures, audio buffers, video and audio formats) and codecs
// backed by FFmpeg's libraries.
#pragma once

#include "host/host_interfaces.h"
#include "platform/class_table.h"

namespace refhost {

// Registers every refhost class in the platform's class table (in-process
// and any context). Safe to call more than once.
void RegisterRefHostClasses();

// Class creators, usable with RegisterClassObject.
HRESULT CreateHostVideoCodec(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateHostAudioCodec(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace refhost
