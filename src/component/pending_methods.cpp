// Interface methods and internal operations whose subsystems are not built
// yet. Each answers E_NOTIMPL (or does nothing) until its subsystem defines it;
// move a definition out of this file when its subsystem lands.
#include "component/flv_file3.h"

HRESULT CFLVFile3::CreateVideoFile(BSTR) { return E_NOTIMPL; }
HRESULT CFLVFile3::SetAddParam(BSTR, VARIANT) { return E_NOTIMPL; }
HRESULT CFLVFile3::GetAddParam(BSTR, VARIANT*) { return E_NOTIMPL; }
HRESULT CFLVFile3::WriteVideo(IUnknown*) { return E_NOTIMPL; }
HRESULT CFLVFile3::WriteAudio(IUnknown*) { return E_NOTIMPL; }
void CFLVFile3::WriteMetaData() {}
HRESULT CFLVFile3::SetUpVideoEncoder() { return E_NOTIMPL; }
bool CFLVFile3::WriteVideoTag(const std::uint8_t*, std::uint32_t, int, double) { return false; }
HRESULT CFLVFile3::SetUpAudioEncoder() { return E_NOTIMPL; }
bool CFLVFile3::WriteAudioTag(const std::uint8_t*, std::int32_t, double) { return false; }
HRESULT CFLVFile3::MakeSettingsXml(std::u16string&) { return E_NOTIMPL; }
