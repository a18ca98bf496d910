// Placeholder definitions so the build links; the element reader and
// writer replace this file.
#include "flv/flv_elements.h"

#include <new>

BSTR CFLV_Header::GetName() const { return SysAllocString(u"Header"); }
CFlashObject* CFLV_Header::Clone() const { return new (std::nothrow) CFLV_Header(*this); }
bool CFLV_Header::Write(CFlashOutputStream&) { return false; }
bool CFLV_Header::Read(CFlashInputStream&) { return false; }

CFLV_TemplateData::~CFLV_TemplateData() { delete payload; }
BSTR CFLV_TemplateData::GetName() const { return SysAllocString(u"Template Data"); }
CFlashObject* CFLV_TemplateData::Clone() const { return nullptr; }
std::int32_t CFLV_TemplateData::GetSize() const { return 11 + (payload ? payload->GetSize() : 0); }
bool CFLV_TemplateData::Write(CFlashOutputStream&) { return false; }
bool CFLV_TemplateData::Read(CFlashInputStream&) { return false; }
void CFLV_TemplateData::SetData(CFlashObject* p, int type) {
  tagType = type;
  payload = p;
}

CFLV_AudioData::~CFLV_AudioData() = default;
BSTR CFLV_AudioData::GetName() const { return SysAllocString(u"Audio Data"); }
CFlashObject* CFLV_AudioData::Clone() const { return nullptr; }
bool CFLV_AudioData::Write(CFlashOutputStream&) { return false; }
bool CFLV_AudioData::Read(CFlashInputStream&) { return false; }

CFLV_VideoData::~CFLV_VideoData() = default;
BSTR CFLV_VideoData::GetName() const { return SysAllocString(u"Video Data"); }
CFlashObject* CFLV_VideoData::Clone() const { return nullptr; }
bool CFLV_VideoData::Write(CFlashOutputStream&) { return false; }
bool CFLV_VideoData::Read(CFlashInputStream&) { return false; }
