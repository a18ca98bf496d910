// BSTR: UTF-16 text with a 32-bit byte-length prefix and a NUL terminator.
// A null BSTR means the empty string.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/com_types.h"

// On Windows these are oleaut32's own (the SDK declares them).
#if !defined(VOZI_COM_TYPES_FROM_SDK)
// Allocates a copy of the NUL-terminated text; null in, null out. Null on
// allocation failure.
BSTR SysAllocString(const OLECHAR* text);
// Allocates len characters copied from text (zeroed when text is null).
BSTR SysAllocStringLen(const OLECHAR* text, UINT len);
void SysFreeString(BSTR text);
// Characters in the text, 0 for null.
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);
#endif

// Owner of one BSTR; frees it on destruction.
class CBstr {
 public:
  CBstr() = default;
  explicit CBstr(const OLECHAR* text) : value_(SysAllocString(text)) {}
  explicit CBstr(std::u16string_view text)
      : value_(SysAllocStringLen(AsOle(text.data()), static_cast<UINT>(text.size()))) {}
#if defined(VOZI_COM_TYPES_FROM_SDK)
  explicit CBstr(const char16_t* text) : value_(SysAllocString(AsOle(text))) {}
#endif
  CBstr(const CBstr& other) : value_(other.value_ ? SysAllocStringLen(other.value_, SysStringLen(other.value_)) : nullptr) {}
  CBstr(CBstr&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  CBstr& operator=(CBstr other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~CBstr() { SysFreeString(value_); }

  // Takes ownership of an existing BSTR.
  static CBstr Attach(BSTR text) {
    CBstr b;
    b.value_ = text;
    return b;
  }
  BSTR Detach() { return std::exchange(value_, nullptr); }
  // Frees the current text and hands out the slot for an out-parameter.
  BSTR* put() {
    Reset();
    return &value_;
  }
  void Reset() {
    SysFreeString(value_);
    value_ = nullptr;
  }
  BSTR get() const { return value_; }
  UINT Length() const { return SysStringLen(value_); }
  bool Empty() const { return Length() == 0; }
  std::u16string_view View() const { return value_ ? std::u16string_view(AsU16(value_), Length()) : std::u16string_view(); }
  // A fresh copy for the caller (an out-parameter or a by-value argument).
  BSTR Copy() const { return value_ ? SysAllocStringLen(value_, Length()) : nullptr; }

 private:
  BSTR value_ = nullptr;
};

// UTF-8 <-> UTF-16, used for paths and for tests; invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
