// Interface methods and internal operations whose subsystems are not built
// yet. Each answers E_NOTIMPL (or does nothing) until its subsystem defines it;
// move a definition out of this file when its subsystem lands.
#include "component/flv_file3.h"

HRESULT CFLVFile3::CreateVideoFile(BSTR) { return E_NOTIMPL; }
HRESULT CFLVFile3::ReadVideo(IUnknown**) { return E_NOTIMPL; }
HRESULT CFLVFile3::ReadAudio(double, IUnknown**) { return E_NOTIMPL; }
HRESULT CFLVFile3::ReadAudioSamples(LONG, IUnknown**) { return E_NOTIMPL; }
HRESULT CFLVFile3::WriteVideo(IUnknown*) { return E_NOTIMPL; }
HRESULT CFLVFile3::WriteAudio(IUnknown*) { return E_NOTIMPL; }
HRESULT CFLVFile3::get_SeekEnabled(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CFLVFile3::get_SeekMode(LONG*) { return E_NOTIMPL; }
HRESULT CFLVFile3::put_SeekMode(LONG) { return E_NOTIMPL; }
HRESULT CFLVFile3::Seek(double) { return E_NOTIMPL; }
HRESULT CFLVFile3::SkipVideo(double) { return E_NOTIMPL; }
HRESULT CFLVFile3::SkipAudio(double) { return E_NOTIMPL; }

HRESULT CFLVFile3::BuildVideoFrame(ComPtr<IHostVideoFrame>&) { return E_NOTIMPL; }
ComPtr<IHostVideoFrame> CFLVFile3::MakeBlackFrame(double, double) { return {}; }
HRESULT CFLVFile3::ReadAudioTag(ComPtr<IHostAudioBuffer>&) { return E_NOTIMPL; }
HRESULT CFLVFile3::BuildAudioTagBuffer(std::uint32_t, ComPtr<IHostAudioBuffer>&) { return E_NOTIMPL; }
void CFLVFile3::SeekVideo(double) {}
void CFLVFile3::SeekAudio(double) {}
void CFLVFile3::WriteMetaData() {}
HRESULT CFLVFile3::SetUpVideoEncoder() { return E_NOTIMPL; }
bool CFLVFile3::WriteVideoTag(const std::uint8_t*, std::uint32_t, int, double) { return false; }
HRESULT CFLVFile3::SetUpAudioEncoder() { return E_NOTIMPL; }
bool CFLVFile3::WriteAudioTag(const std::uint8_t*, std::int32_t, double) { return false; }
