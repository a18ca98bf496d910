#include "flv/script_data.h"

#include <new>
#include <string_view>
#include <utility>

#include "platform/codepage.h"

namespace {

constexpr std::uint32_t kDateContentSize = 10;  // 8-byte double, 2-byte time zone

// An exact copy of text that reports a failed allocation.
CBstr CopyText(BSTR text) {
  if (text == nullptr) return CBstr();
  BSTR copy = SysAllocStringLen(text, SysStringLen(text));
  if (copy == nullptr) throw std::bad_alloc();
  return CBstr::Attach(copy);
}

bool IsContainer(std::int32_t type) {
  return type == kAmfObject || type == kAmfEcmaArray || type == kAmfStrictArray;
}

// The flat item of a number or boolean value; false for any other kind.
bool AppendItem(std::vector<ScriptDataItem>& items, const ScriptDataProperty& property) {
  CVariant value;
  if (property.value.type == kAmfNumber) {
    value.vt = VT_R8;
    value.dblVal = property.value.number;
  } else if (property.value.type == kAmfBoolean) {
    value.vt = VT_BOOL;
    value.boolVal = property.value.boolean ? VARIANT_TRUE : VARIANT_FALSE;
  } else {
    return false;
  }
  items.emplace_back(AsU16(property.name.text.get()), value);
  return true;
}

// The value model the element writes: its name and an ECMA array of the
// items, or Undefined when there are none.
std::unique_ptr<ScriptDataObject> BuildModel(const CBstr& name, const std::vector<ScriptDataItem>& items) {
  auto object = std::make_unique<ScriptDataObject>();
  object->name.Set(name.get(), 0);
  object->value = std::make_unique<ScriptDataValue>();
  for (const ScriptDataItem& item : items) {
    auto property = std::make_unique<ScriptDataProperty>();
    switch (item.value.vt) {
      case VT_I4:
        property->name.Set(item.name.get(), 0);
        property->value.type = kAmfNumber;
        property->value.number = item.value.lVal;
        break;
      case VT_R8:
        property->name.Set(item.name.get(), 0);
        property->value.type = kAmfNumber;
        property->value.number = item.value.dblVal;
        break;
      case VT_BOOL:
        property->name.Set(item.name.get(), 0);
        property->value.type = kAmfBoolean;
        property->value.boolean = item.value.boolVal == VARIANT_TRUE;
        break;
      default:
        break;  // an empty name and Undefined hold the item's place
    }
    object->value->AddProperty(property.release());
  }
  return object;
}

}  // namespace

// --- ScriptDataString ---

ScriptDataString::ScriptDataString(const ScriptDataString& other)
    : isLong(other.isLong), length(other.length), text(CopyText(other.text.get())) {}

ScriptDataString& ScriptDataString::operator=(const ScriptDataString& other) {
  if (this != &other) {
    text = CopyText(other.text.get());
    isLong = other.isLong;
    length = other.length;
  }
  return *this;
}

void ScriptDataString::Set(BSTR newText, int newIsLong) {
  CBstr copy = CopyText(newText);
  // The stream writes the text up to its first NUL, so that is what counts.
  std::u16string_view view = copy.View();
  view = view.substr(0, view.find(u'\0'));
  length = static_cast<std::uint32_t>(AnsiLength(view));
  text = std::move(copy);
  isLong = newIsLong;
}

BSTR ScriptDataString::GetText() const { return CopyText(text.get()).Detach(); }

bool ScriptDataString::Read(CFlashInputStream& stream, std::int64_t end) {
  std::uint32_t fieldLength = 0;
  if (!stream.ReadTyped(fieldLength, isLong != 0 ? UI32 : UI16, 0)) return false;
  length = fieldLength;
  if (length == 0) return true;
  // A length that claims more than the tag holds is refused before the text
  // buffer is sized from it.
  if (static_cast<std::int64_t>(length) > end - stream.GetPosition()) return false;
  BSTR read = nullptr;
  const bool ok = stream.ReadString(read, length);
  text = CBstr::Attach(read);
  return ok;
}

bool ScriptDataString::Write(CFlashOutputStream& stream) const {
  const bool prefixOk = stream.WriteTyped(length, isLong != 0 ? UI32 : UI16, 0);
  const bool textOk = stream.WriteString(text.get());
  return prefixOk && textOk;
}

std::int32_t ScriptDataString::GetSize() const {
  return static_cast<std::int32_t>((isLong != 0 ? 4u : 2u) + length);
}

// --- ScriptDataValue ---

ScriptDataValue::~ScriptDataValue() = default;

void ScriptDataValue::AddProperty(ScriptDataProperty* property) {
  if (property == nullptr) return;
  std::unique_ptr<ScriptDataProperty> owned(property);
  properties.push_back(std::move(owned));
  type = kAmfEcmaArray;
}

ScriptDataProperty* ScriptDataValue::GetProperty(std::size_t index) const {
  return index < properties.size() ? properties[index].get() : nullptr;
}

namespace {

// Properties until an object-end marker (consumed) or end; the count of
// properties appended, or -1 on a failed read.
int ReadPropertiesToEnd(ScriptDataValue& value, CFlashInputStream& stream, std::int64_t end, int depth) {
  int appended = 0;
  while (stream.GetPosition() < end) {
    auto property = std::make_unique<ScriptDataProperty>();
    const int result = property->Read(stream, end, depth);
    if (result == 0) return -1;
    if (result < 0) break;
    value.properties.push_back(std::move(property));
    ++appended;
  }
  return appended;
}

}  // namespace

int ScriptDataValue::Read(CFlashInputStream& stream, std::int64_t end, int depth) {
  std::uint8_t marker = 0;
  if (!stream.ReadTyped(marker, UI8, 0)) return 0;
  type = marker;
  if (IsContainer(type) && depth >= kScriptDataMaxDepth) return 0;

  switch (type) {
    case kAmfNumber:
      return stream.ReadTyped(number, DOUBLE64, 1) ? 1 : 0;
    case kAmfBoolean:
      return stream.ReadTyped(boolean, UI8, 0) ? 1 : 0;
    case kAmfString:
    case kAmfMovieClip:
      return string.Read(stream, end) ? 1 : 0;
    case kAmfLongString:
      string.isLong = 1;
      return string.Read(stream, end) ? 1 : 0;
    case kAmfObject:
      return ReadPropertiesToEnd(*this, stream, end, depth + 1) < 0 ? 0 : 1;
    case kAmfEcmaArray: {
      std::uint32_t count = 0;
      if (!stream.ReadTyped(count, UI32, 0)) return 0;
      // The count is trusted only as far as the tag's data goes; the object
      // end that follows count properties is left for the enclosing reader.
      int appended = 0;
      for (std::uint32_t i = 0; i < count && stream.GetPosition() < end; ++i) {
        auto property = std::make_unique<ScriptDataProperty>();
        const int result = property->Read(stream, end, depth + 1);
        if (result == 0) return 0;
        if (result < 0) break;
        properties.push_back(std::move(property));
        ++appended;
      }
      // A count of 0 (or an end marker first) means the writer did not know
      // the count: read on until the object end.
      if (appended == 0 && ReadPropertiesToEnd(*this, stream, end, depth + 1) < 0) return 0;
      return 1;
    }
    case kAmfObjectEnd:
      return -1;
    case kAmfStrictArray: {
      std::uint32_t count = 0;
      if (!stream.ReadTyped(count, UI32, 0)) return 0;
      for (std::uint32_t i = 0; i < count && stream.GetPosition() < end; ++i) {
        ScriptDataValue element;
        if (element.Read(stream, end, depth + 1) == 0) return 0;
        for (auto& property : element.properties) properties.push_back(std::move(property));
      }
      return 1;
    }
    case kAmfDate:
      stream.SetPosition(stream.GetPosition() + kDateContentSize);
      return 1;
    case kAmfReference:
      stream.Skip(UI16);
      return 1;
    default:
      return 1;  // Null, Undefined and unknown markers carry nothing
  }
}

bool ScriptDataValue::Write(CFlashOutputStream& stream) const {
  bool ok = stream.WriteTyped(static_cast<std::uint8_t>(type), UI8, 0);
  switch (type) {
    case kAmfNumber:
      ok = stream.WriteTyped(number, DOUBLE64, 1) && ok;
      break;
    case kAmfBoolean:
      ok = stream.WriteTyped(static_cast<std::uint8_t>(boolean ? 1 : 0), UI8, 0) && ok;
      break;
    case kAmfString:
    case kAmfMovieClip:
    case kAmfLongString:
      ok = string.Write(stream) && ok;
      break;
    case kAmfObject:
      for (const auto& property : properties) {
        ok = property->name.Write(stream) && ok;
        ok = property->value.Write(stream) && ok;
      }
      ok = stream.WriteTyped(0, UI16, 0) && ok;
      ok = stream.WriteTyped(static_cast<std::uint8_t>(kAmfObjectEnd), UI8, 0) && ok;
      break;
    case kAmfEcmaArray:
      ok = stream.WriteTyped(static_cast<std::uint32_t>(properties.size()), UI32, 0) && ok;
      for (const auto& property : properties) {
        ok = property->name.Write(stream) && ok;
        ok = property->value.Write(stream) && ok;
      }
      break;
    case kAmfStrictArray:
      ok = stream.WriteTyped(static_cast<std::uint32_t>(properties.size()), UI32, 0) && ok;
      for (const auto& property : properties) ok = property->value.Write(stream) && ok;
      break;
    case kAmfDate:
      // The date is not kept: its number and a zero time zone.
      ok = stream.WriteTyped(number, DOUBLE64, 1) && ok;
      ok = stream.WriteTyped(0, UI16, 0) && ok;
      break;
    case kAmfReference:
      ok = stream.WriteTyped(0, UI16, 0) && ok;  // the index is not kept
      break;
    default:
      break;
  }
  return ok;
}

std::int32_t ScriptDataValue::GetSize() const {
  std::int32_t size = 1;
  switch (type) {
    case kAmfNumber:
      return 9;
    case kAmfBoolean:
      return 2;
    case kAmfString:
    case kAmfMovieClip:
    case kAmfLongString:
      return 1 + string.GetSize();
    case kAmfObject:
      for (const auto& property : properties) size += property->GetSize();
      return size + 3;
    case kAmfEcmaArray:
      size += 4;
      for (const auto& property : properties) size += property->GetSize();
      return size;
    case kAmfStrictArray:
      size += 4;
      for (const auto& property : properties) size += property->value.GetSize();
      return size;
    case kAmfDate:
      return 1 + static_cast<std::int32_t>(kDateContentSize);
    case kAmfReference:
      return 3;
    default:
      return 1;
  }
}

// --- ScriptDataProperty ---

int ScriptDataProperty::Read(CFlashInputStream& stream, std::int64_t end, int depth) {
  if (!name.Read(stream, end)) return 0;
  return value.Read(stream, end, depth);
}

std::int32_t ScriptDataProperty::GetSize() const { return name.GetSize() + value.GetSize(); }

BSTR ScriptDataProperty::GetName() const { return name.GetText(); }

// --- ScriptDataObject ---

bool ScriptDataObject::Read(CFlashInputStream& stream, std::int64_t end) {
  if (!value) value = std::make_unique<ScriptDataValue>();
  if (!stream.Skip(UI8)) return false;  // the name's marker, whatever it holds
  if (!name.Read(stream, end)) return false;
  return value->Read(stream, end, 0) != 0;
}

bool ScriptDataObject::Write(CFlashOutputStream& stream) const {
  bool ok = stream.WriteTyped(static_cast<std::uint8_t>(kAmfString), UI8, 0);
  ok = name.Write(stream) && ok;
  ok = (value ? value->Write(stream) : ScriptDataValue().Write(stream)) && ok;
  ok = stream.WriteTyped(0, UI16, 0) && ok;
  ok = stream.WriteTyped(static_cast<std::uint8_t>(kAmfObjectEnd), UI8, 0) && ok;
  return ok;
}

std::int32_t ScriptDataObject::GetSize() const {
  const std::int32_t valueSize = value ? value->GetSize() : 1;
  return 1 + name.GetSize() + valueSize + 3;
}

BSTR ScriptDataObject::GetName() const { return name.GetText(); }

// --- ScriptDataItem ---

ScriptDataItem::ScriptDataItem(const char16_t* itemName, const VARIANT& itemValue) {
  if (itemName != nullptr) {
    name = CBstr(itemName);
    if (name.get() == nullptr) throw std::bad_alloc();
  }
  if (FAILED(VariantCopy(&value, &itemValue))) throw std::bad_alloc();
}

ScriptDataItem::ScriptDataItem(const ScriptDataItem& other) : name(CopyText(other.name.get())) {
  if (FAILED(VariantCopy(&value, &other.value))) throw std::bad_alloc();
}

ScriptDataItem& ScriptDataItem::operator=(const ScriptDataItem& other) {
  if (this != &other) {
    ScriptDataItem copy(other);
    std::swap(name, copy.name);
    // A VARIANT is plain data: swapping the bytes swaps the ownership.
    std::swap(static_cast<VARIANT&>(value), static_cast<VARIANT&>(copy.value));
  }
  return *this;
}

// --- CFLV_ScriptData ---

CFLV_ScriptData::CFLV_ScriptData(const CFLV_ScriptData& other)
    : CFlashObject(other), name(CopyText(other.name.get())), items(other.items) {}

BSTR CFLV_ScriptData::GetName() const {
  BSTR kind = SysAllocString(u"Script Data");
  if (kind == nullptr) throw std::bad_alloc();
  return kind;
}

std::unique_ptr<CFlashObject> CFLV_ScriptData::Clone() const {
  try {
    return std::make_unique<CFLV_ScriptData>(*this);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::int32_t CFLV_ScriptData::GetSize() const { return BuildModel(name, items)->GetSize(); }

bool CFLV_ScriptData::Write(CFlashOutputStream& stream) { return BuildModel(name, items)->Write(stream); }

bool CFLV_ScriptData::Read(CFlashInputStream& stream) {
  items.clear();
  try {
    const std::int64_t start = stream.GetPosition();
    const std::int64_t end = start + payloadSize;
    ScriptDataObject object;
    if (!object.Read(stream, end)) return false;

    std::vector<ScriptDataItem> flat;
    for (const auto& property : object.value->properties) {
      if (AppendItem(flat, *property)) continue;
      // Objects and strict arrays give their own numbers and booleans, one
      // level down; their names are not recorded.
      const std::int32_t kind = property->value.type;
      if (kind != kAmfObject && kind != kAmfStrictArray) continue;
      for (const auto& inner : property->value.properties) AppendItem(flat, *inner);
    }
    name = CBstr::Attach(object.GetName());
    items = std::move(flat);
    stream.SetPosition(end);
    return true;
  } catch (...) {
    // Failures raised below (memory, the writer failure) end the read here.
    items.clear();
    return false;
  }
}

int CFLV_ScriptData::AddItem(const ScriptDataItem& item, int index) {
  const int count = static_cast<int>(items.size());
  if (index == -1) {
    items.push_back(item);
  } else if (index >= 0 && index < count) {
    items.insert(items.begin() + index, item);
  } else {
    return -1;
  }
  return static_cast<int>(items.size());
}

bool CFLV_ScriptData::GetItem(ScriptDataItem*& out, std::uint32_t index) {
  if (items.empty()) return false;
  if (index == 0xFFFFFFFFu) index = static_cast<std::uint32_t>(items.size() - 1);
  if (index >= items.size()) return false;
  out = &items[index];
  return true;
}
