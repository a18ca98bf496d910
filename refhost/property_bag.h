// The values behind IRefHostInspect: which properties a class has, which
// were put, and their values.
#pragma once

#include <array>
#include <bitset>
#include <initializer_list>

#include "refhost/inspect.h"

namespace refhost {

class PropertyBag {
 public:
  PropertyBag() = default;
  // A bag for a class that has exactly the listed properties.
  explicit PropertyBag(std::initializer_list<Property> has) {
    for (Property p : has) has_.set(Index(p));
  }

  // Records a put; a property the class lacks is ignored.
  void Put(Property p, LONG value) {
    if (!has_.test(Index(p))) return;
    values_[Index(p)] = value;
    put_.set(Index(p));
  }
  // The IRefHostInspect::GetProperty contract.
  HRESULT Get(Property p, LONG* value) const {
    if (value == nullptr) return E_POINTER;
    *value = 0;
    if (static_cast<LONG>(p) < 0 || p >= Property::Count || !has_.test(Index(p))) return E_INVALIDARG;
    if (!put_.test(Index(p))) return S_FALSE;
    *value = values_[Index(p)];
    return S_OK;
  }
  // Forgets every put but that of keep, as if only keep had been put.
  void ForgetAllBut(Property keep) {
    const bool kept = put_.test(Index(keep));
    put_.reset();
    if (kept) put_.set(Index(keep));
  }
  // The value, or fallback when it was never put.
  LONG ValueOr(Property p, LONG fallback) const { return put_.test(Index(p)) ? values_[Index(p)] : fallback; }

 private:
  static constexpr std::size_t kCount = static_cast<std::size_t>(Property::Count);
  static std::size_t Index(Property p) { return static_cast<std::size_t>(p); }

  std::bitset<kCount> has_;
  std::bitset<kCount> put_;
  std::array<LONG, kCount> values_{};
};

}  // namespace refhost
