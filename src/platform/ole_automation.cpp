// The platform's own BSTR, VARIANT and SAFEARRAY functions, where the system
// has none (on Windows they are oleaut32's: win32/ole_automation.cpp).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/bstr.h"
#include "platform/com_interfaces.h"
#include "platform/heap.h"
#include "platform/variant.h"

namespace {
// A BSTR points just past a 32-bit byte count, so the allocated block starts kPrefix bytes before
// the text.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);

std::size_t StrLen16(const OLECHAR* text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}
}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT len) {
  const std::size_t bytes = static_cast<std::size_t>(len) * sizeof(OLECHAR);
  // Keeps the byte count within its 32-bit prefix, with room for prefix and terminator: 0xFFFFFFF0
  // + 4 + 2 still fits in 32 bits.
  if (bytes > 0xFFFFFFF0u) return nullptr;
  const std::size_t blockBytes = kPrefix + bytes + sizeof(OLECHAR);
  // A text left for the caller to fill comes zeroed from calloc, which need
  // not write a block the system hands out zeroed. A long string (a settings
  // text of megabytes) is hinted to large pages before it is first written.
  auto* block = static_cast<unsigned char*>(text != nullptr ? std::malloc(blockBytes) : std::calloc(blockBytes, 1));
  if (block == nullptr) return nullptr;
  ProcessHeapPreferLargePages(block, blockBytes);
  const auto byteLen = static_cast<std::uint32_t>(bytes);
  // The prefix leaves out the terminator: for "abc" it holds 6, in a block of 4 + 6 + 2 = 12
  // bytes.
  std::memcpy(block, &byteLen, kPrefix);
  BSTR result = reinterpret_cast<BSTR>(block + kPrefix);
  if (text != nullptr) {
    std::memcpy(result, text, bytes);
    // len alone decides how much is copied, so the source may hold zeros and need not end in one.
    // The calloc path has its terminator already.
    result[len] = 0;
  }
  return result;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(StrLen16(text)));
}

void SysFreeString(BSTR text) {
  if (text == nullptr) return;
  // The allocator knows the block by its start, not by the text pointer the caller holds.
  std::free(reinterpret_cast<unsigned char*>(text) - kPrefix);
}

UINT SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  std::uint32_t byteLen = 0;
  std::memcpy(&byteLen, reinterpret_cast<unsigned char*>(text) - kPrefix, kPrefix);
  return byteLen;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

void VariantInit(VARIANT* v) {
  std::memset(v, 0, sizeof(VARIANT));
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  // A VT_BYREF variant only points at data owned elsewhere, so nothing is released for it and just
  // its fields are reset.
  if ((v->vt & VT_BYREF) == 0) {
    // VT_ARRAY is a flag combined with the element type, so it is tested as a bit before the
    // switch compares whole types.
    if (v->vt & VT_ARRAY) {
      SafeArrayDestroy(v->parray);
    } else {
      switch (v->vt) {
        case VT_BSTR:
          SysFreeString(v->bstrVal);
          break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
          if (v->punkVal != nullptr) v->punkVal->Release();
          break;
        default:
          break;
      }
    }
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  // Without this return, clearing the destination would free the very data about to be copied.
  if (dest == src) return S_OK;
  VariantClear(dest);
  // Numbers and by-reference pointers are complete after this plain copy; the branches below give
  // owned data its own duplicate or reference. The destination is assigned last, so a failed
  // allocation leaves it VT_EMPTY instead of sharing the source's pointer.
  VARIANT copy = *src;
  if ((src->vt & VT_BYREF) == 0) {
    if (src->vt & VT_ARRAY) {
      copy.parray = nullptr;
      if (src->parray != nullptr) {
        HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
        if (FAILED(hr)) return hr;
      }
    } else if (src->vt == VT_BSTR) {
      if (src->bstrVal != nullptr) {
        copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
      }
    } else if (src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) {
      if (src->punkVal != nullptr) src->punkVal->AddRef();
    }
  }
  *dest = copy;
  return S_OK;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count) {
  if (vt != VT_UI1) return nullptr;  // only byte arrays are used here
  auto* array = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (array == nullptr) return nullptr;
  array->cDims = 1;
  array->cbElements = 1;
  array->rgsabound[0].cElements = count;
  array->rgsabound[0].lLbound = lowerBound;
  // At least one byte is requested, since calloc may return null for a size of 0 and an empty
  // array would then look like a failed allocation.
  array->pvData = std::calloc(count == 0 ? 1 : count, 1);
  if (array->pvData == nullptr) {
    std::free(array);
    return nullptr;
  }
  return array;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  std::free(array->pvData);
  std::free(array);
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  // Counts one access, to be paired with one SafeArrayUnaccessData.
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  // An unmatched call leaves the count at 0.
  if (array->cLocks > 0) --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* src, SAFEARRAY** dest) {
  if (dest == nullptr) return E_INVALIDARG;
  *dest = nullptr;
  if (src == nullptr) return S_OK;
  // The copy keeps the source's lower bound but starts with no locks. With one-byte elements the
  // element count is also the byte count for memcpy.
  SAFEARRAY* copy = SafeArrayCreateVector(VT_UI1, src->rgsabound[0].lLbound, src->rgsabound[0].cElements);
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy->pvData, src->pvData, src->rgsabound[0].cElements);
  *dest = copy;
  return S_OK;
}
