// Placeholder definitions so the tag envelope links; the AMF0 reader and
// writer replace this file.
#include "flv/script_data.h"

#include <new>

BSTR CFLV_ScriptData::GetName() const { return SysAllocString(u"Script Data"); }
CFLV_ScriptData::CFLV_ScriptData(const CFLV_ScriptData& other) : CFlashObject(other), name(other.name), items(other.items) {}
CFlashObject* CFLV_ScriptData::Clone() const { return new (std::nothrow) CFLV_ScriptData(*this); }
std::int32_t CFLV_ScriptData::GetSize() const { return 0; }
bool CFLV_ScriptData::Write(CFlashOutputStream&) { return false; }
bool CFLV_ScriptData::Read(CFlashInputStream&) { return false; }
ScriptDataItem::ScriptDataItem(const ScriptDataItem& other) : name(other.name), value(other.value) {}
ScriptDataItem& ScriptDataItem::operator=(const ScriptDataItem& other) {
  name = other.name;
  value = other.value;
  return *this;
}
