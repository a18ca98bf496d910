// The reference host's memory-backed media objects: compressed frames,
// pictures, audio buffers, video formats and audio formats. Each answers
// its host interfaces, IUnknown, a dispatch that names nothing, and
// IRefHostInspect (refhost/inspect.h).
//
// Samples: Allocate(n) gives a fresh buffer of n bytes with Size n (memory
// a released sample of the class left may serve it), zeroed for pictures
// and audio buffers and left as it comes for compressed frames
// (whose makers fill them at once); Data is null only before the first
// Allocate; put_Size must lie in 0..Capacity. Compressed frames also answer
// IHostCompositionOffset (0 until put; any value is kept).
//
// Pictures (HostPictureFrame) are 32-bit BGRX: rows top to bottom, Stride
// bytes apart, per pixel blue, green, red and an unused byte, so an all-zero
// buffer is black. AllocatePicture sets Stride = Width x 4 and allocates
// Stride x Height bytes (0 x 0 is valid); Allocate(-1) keeps that buffer or
// makes one of at least Stride x Height. A later Width or Height put crops:
// Stride and the pixels stay; sizes that no longer fit the buffer are refused.
//
// Video formats: HostVideoFormat and HostAvcVideoFormat both answer
// IHostVideoFormat, IHostVideoFormatEx and IHostVideoFormatConfig over the
// same configuration bytes. Audio formats: HostPcmAudioFormat answers
// IHostAudioFormat, HostAacAudioFormat also IHostAacAudioFormat,
// HostMp3AudioFormat also IHostMp3AudioFormat (whose BitRate is kbit/s). A
// new format reports 0 everywhere except its class's FormatTag (1, 0xA106,
// 0x0055). Clone copies every value into a new object of the same class.
#pragma once

#include <cstddef>
#include <vector>

#include "host/host_interfaces.h"

namespace refhost {

// Class creators for RegisterClassObject; aggregation is refused.
HRESULT CreateHostCompressedFrame(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateHostPictureFrame(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateHostAudioBuffer(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateHostVideoFormat(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateHostAvcVideoFormat(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateHostPcmAudioFormat(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateHostAacAudioFormat(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateHostMp3AudioFormat(IUnknown* outer, REFIID riid, void** ppv);

// Destroys the released samples this thread keeps for its next ones (with
// the memory of their bytes), so that the next samples and their bytes come
// from the heap again, each an allocation that can fail.
void ForgetKeptSamples();

// A new audio buffer holding a copy of bytes, then of more when given (Size =
// their count); empty on allocation failure.
ComPtr<IHostAudioBuffer> NewAudioBuffer(const std::vector<BYTE>& bytes, const std::vector<BYTE>& more = {});
// A new compressed frame holding a copy of bytes, with KeyFrameFlag set.
ComPtr<IHostCompressedFrame> NewCompressedFrame(const std::vector<BYTE>& bytes, bool keyFrame);
// A new allocated black picture of width x height (the component's
// PictureFormat and PictureFlags are left unset).
ComPtr<IHostPictureFrame> NewPictureFrame(LONG width, LONG height);

// The valid bytes of a sample (Data for Size bytes); empty for null.
std::vector<BYTE> SampleBytes(IHostSample* sample);

}  // namespace refhost
