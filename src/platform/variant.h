// VARIANT and one-dimensional byte SAFEARRAY functions, and RAII owners.
#pragma once

#include <utility>
#include <vector>

#include "platform/com_types.h"

// On Windows the first eight are oleaut32's own (the SDK declares them).
#if !defined(VOZI_COM_TYPES_FROM_SDK)
void VariantInit(VARIANT* v);
// Releases what the variant owns (BSTR, interface, array) and makes it VT_EMPTY.
HRESULT VariantClear(VARIANT* v);
// Deep copy: BSTRs and arrays are duplicated, interfaces AddRef'd. The
// destination is cleared first.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);

// Byte arrays (VT_UI1 elements, lower bound 0).
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count);
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
HRESULT SafeArrayCopy(SAFEARRAY* src, SAFEARRAY** dest);
#endif
// Element count of a one-dimensional array, 0 for null.
ULONG SafeArrayCount(const SAFEARRAY* array);

// Convenience for tests and hosts: a new byte array holding the bytes.
SAFEARRAY* MakeByteArray(const BYTE* data, ULONG count);
std::vector<BYTE> ByteArrayToVector(const SAFEARRAY* array);

// Owner of one VARIANT; clears it on destruction.
class CVariant : public VARIANT {
 public:
  CVariant() { VariantInit(this); }
  CVariant(const CVariant& other) : CVariant() { VariantCopy(this, &other); }
  CVariant& operator=(const CVariant& other) {
    if (this != &other) VariantCopy(this, &other);
    return *this;
  }
  ~CVariant() { VariantClear(this); }
  VARIANT* put() {
    VariantClear(this);
    return this;
  }
};

// Owner of one SAFEARRAY.
class CSafeArray {
 public:
  CSafeArray() = default;
  explicit CSafeArray(SAFEARRAY* array) : array_(array) {}
  CSafeArray(const CSafeArray&) = delete;
  CSafeArray& operator=(const CSafeArray&) = delete;
  CSafeArray(CSafeArray&& other) noexcept : array_(std::exchange(other.array_, nullptr)) {}
  ~CSafeArray() { SafeArrayDestroy(array_); }
  SAFEARRAY* get() const { return array_; }
  SAFEARRAY** put() {
    SafeArrayDestroy(array_);
    array_ = nullptr;
    return &array_;
  }
  SAFEARRAY* Detach() { return std::exchange(array_, nullptr); }

 private:
  SAFEARRAY* array_ = nullptr;
};
