#include "platform/variant.h"

#include <cstdlib>
#include <new>

#include "platform/bstr.h"
#include "platform/com_interfaces.h"

void VariantInit(VARIANT* v) {
  std::memset(v, 0, sizeof(VARIANT));
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  if ((v->vt & VT_BYREF) == 0) {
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
  if (dest == src) return S_OK;
  VariantClear(dest);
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
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks > 0) --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* src, SAFEARRAY** dest) {
  if (dest == nullptr) return E_INVALIDARG;
  *dest = nullptr;
  if (src == nullptr) return S_OK;
  SAFEARRAY* copy = SafeArrayCreateVector(VT_UI1, src->rgsabound[0].lLbound, src->rgsabound[0].cElements);
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy->pvData, src->pvData, src->rgsabound[0].cElements);
  *dest = copy;
  return S_OK;
}

ULONG SafeArrayCount(const SAFEARRAY* array) { return array == nullptr ? 0 : array->rgsabound[0].cElements; }

SAFEARRAY* MakeByteArray(const BYTE* data, ULONG count) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, count);
  if (array != nullptr && count > 0) std::memcpy(array->pvData, data, count);
  return array;
}

std::vector<BYTE> ByteArrayToVector(const SAFEARRAY* array) {
  if (array == nullptr) return {};
  const auto* p = static_cast<const BYTE*>(array->pvData);
  return std::vector<BYTE>(p, p + array->rgsabound[0].cElements);
}
