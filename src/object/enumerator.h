// The standard enumerator (Next, Skip, Reset, Clone) over a snapshot of
// items, for IEnumConnectionPoints and IEnumConnections.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "component/guard.h"
#include "platform/com_ptr.h"

// Copy policy: how an item is handed out (AddRef of what it points to) and
// given up (Release).
template <typename Item>
struct EnumItemPolicy;

template <>
struct EnumItemPolicy<IConnectionPoint*> {
  static void AddRef(IConnectionPoint* p) { p->AddRef(); }
  static void Release(IConnectionPoint* p) { p->Release(); }
};

template <>
struct EnumItemPolicy<CONNECTDATA> {
  static void AddRef(const CONNECTDATA& c) {
    if (c.pUnk != nullptr) c.pUnk->AddRef();
  }
  static void Release(const CONNECTDATA& c) {
    if (c.pUnk != nullptr) c.pUnk->Release();
  }
};

template <typename IEnum, typename Item>
class CEnumerator final : public IEnum {
  using Policy = EnumItemPolicy<Item>;

 public:
  // A new enumerator (one reference) over items, each AddRef'd for the
  // enumerator's own copy; owner is kept alive while the enumerator lives.
  static HRESULT Create(IUnknown* owner, const std::vector<Item>& items, IEnum** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return EdgeCall([&]() -> HRESULT {
      *out = new CEnumerator(owner, items, 0);
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IidOf<IEnum>()) return E_NOINTERFACE;
    *ppv = static_cast<IEnum*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  // Hands out up to count items, each with a reference the caller owns.
  // S_FALSE when fewer than count were left; fetched may be null only for
  // a count of 1.
  HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* items, ULONG* fetched) override {
    if (fetched != nullptr) *fetched = 0;
    if (items == nullptr || (fetched == nullptr && count != 1)) return E_POINTER;
    ULONG n = 0;
    for (; n < count && position_ < items_.size(); ++n, ++position_) {
      items[n] = items_[position_];
      Policy::AddRef(items[n]);
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    const std::size_t left = items_.size() - position_;
    if (count > left) {
      position_ = items_.size();
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }
  // A copy at the same position.
  HRESULT STDMETHODCALLTYPE Clone(IEnum** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return EdgeCall([&]() -> HRESULT {
      *out = new CEnumerator(owner_.get(), items_, position_);
      return S_OK;
    });
  }

 private:
  CEnumerator(IUnknown* owner, const std::vector<Item>& items, std::size_t position)
      : owner_(owner), items_(items), position_(position) {
    for (const Item& item : items_) Policy::AddRef(item);
  }
  ~CEnumerator() {
    for (const Item& item : items_) Policy::Release(item);
  }

  ULONG refs_ = 1;
  ComPtr<IUnknown> owner_;
  std::vector<Item> items_;
  std::size_t position_;
};

using CEnumConnectionPoints = CEnumerator<IEnumConnectionPoints, IConnectionPoint*>;
using CEnumConnections = CEnumerator<IEnumConnections, CONNECTDATA>;
