/*
 * Byte-array helpers that use the SAFEARRAY's first bound and data pointer directly, which suits
 * one dimension of one-byte elements.
 */
#include "platform/variant.h"

#include <cstring>

ULONG SafeArrayCount(const SAFEARRAY* array) { return array == nullptr ? 0 : array->rgsabound[0].cElements; }

SAFEARRAY* MakeByteArray(const BYTE* data, ULONG count) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, count);
  // With a count of 0 data is not touched and may be null.
  if (array != nullptr && count > 0) std::memcpy(array->pvData, data, count);
  return array;
}

std::vector<BYTE> ByteArrayToVector(const SAFEARRAY* array) {
  if (array == nullptr) return {};
  const auto* p = static_cast<const BYTE*>(array->pvData);
  return std::vector<BYTE>(p, p + array->rgsabound[0].cElements);
}
