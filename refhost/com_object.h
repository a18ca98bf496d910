// The COM plumbing shared by every refhost class: an exact reference count,
// QueryInterface over a class-supplied table, and a dispatch that names
// nothing (the component calls the vtable, never Invoke).
//
// The classes are registered "Both": an object made on a thread in a
// single-threaded apartment belongs to that apartment, and COM calls it
// only on that thread, so its count is kept without locked instructions (a
// file copied tag by tag counts a dozen references a tag). An object made
// anywhere else may be called from any thread and counts atomically.
#pragma once

#include <atomic>

#include "host/host_interfaces.h"
#include "platform/apartment.h"
#include "platform/edge_call.h"

namespace refhost {

// Refhost objects alive in this process; tests compare it before and after
// to prove that every reference handed out was released.
long LiveObjectCount();

namespace detail {
#if defined(_WIN32)
void CountObject(int delta);
#else
// The count of the refhost objects a thread made, less those it ended
// (refhost.cpp sums them).
struct CountSlot {
  std::atomic<long> count{0};
};
// The calling thread's slot, null until its first count and once it ends.
extern constinit thread_local CountSlot* t_countSlot;
void CountWithoutSlot(int delta);
// Inline, as samples are made and ended a few times a tag.
inline void CountObject(int delta) {
  if (CountSlot* slot = t_countSlot) {
    // Only this thread writes the slot: no read-modify-write is needed.
    slot->count.store(slot->count.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
    return;
  }
  CountWithoutSlot(delta);
}
#endif
}  // namespace detail

// Base of a refhost class. Primary is the interface whose IUnknown and
// IDispatch stand for the object; Others are further interfaces (each with
// its own vtable). The derived class maps interface ids in Find.
template <typename Primary, typename... Others>
class ComObject : public Primary, public Others... {
 public:
  ComObject() : ownThread_(InSingleThreadedApartment()) { detail::CountObject(1); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    IUnknown* found = Lookup(riid);
    if (found == nullptr) return E_NOINTERFACE;
    // Find may answer with another object's interface (a wrapper's inner
    // object), which takes the reference then.
    if (found == Identity()) {
      AddOwnReference();
    } else {
      found->AddRef();
    }
    *ppv = found;
    return S_OK;
  }
  // QueryInterface followed by the caller's Release, without either count:
  // the caller's reference is handed out as riid, or dropped (the object
  // then goes) when there is no such interface.
  HRESULT HandOver(REFIID riid, void** ppv) {
    IUnknown* found = ppv != nullptr ? Lookup(riid) : nullptr;
    if (ppv != nullptr) *ppv = found;
    if (found == nullptr) {
      Release();
      return ppv == nullptr ? E_POINTER : E_NOINTERFACE;
    }
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Count(1); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = Count(~ULONG{0});  // one less, in unsigned arithmetic
    if (left != 0) return left;
    return End();
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // The object as its primary interface (one reference is not added).
  Primary* Identity() { return static_cast<Primary*>(this); }
  // The interface for riid (no reference added), or null. In the order
  // callers ask for them most: IUnknown (what creation by class id asks
  // for), the primary interface, the class's own; the dispatch that names
  // nothing last.
  IUnknown* Lookup(REFIID riid) {
    if (riid == IID_IUnknown || riid == IidOf<Primary>()) return Identity();
    return LookupOther(riid);
  }
  // The rest of Lookup; out of line, so that a creator's common case saves
  // no registers.
  [[gnu::noinline]] IUnknown* LookupOther(REFIID riid) {
    if (IUnknown* found = Find(riid)) return found;
    return riid == IID_IDispatch ? Identity() : nullptr;
  }

 protected:
  virtual ~ComObject() {
    if (!retired_) detail::CountObject(-1);
  }
  // The interface for riid other than IUnknown and IDispatch, or null.
  virtual IUnknown* Find(REFIID riid) = 0;
  // Ends the object when its last reference goes.
  virtual void Destroy() { delete this; }
  // Release's last step; out of line, so the common case keeps no register
  // across the call to Destroy.
  [[gnu::noinline]] ULONG End() {
    Destroy();
    return 0;
  }
  // One more reference, for an interface of this object handed out.
  void AddOwnReference() { Count(1); }
  // For a class that keeps released objects to use again: Retire counts the
  // object as gone once its last reference went; Revive makes it as a new
  // one for the calling thread (one reference, counted again, and called
  // as an object made in that thread's apartment).
  void Retire() {
    retired_ = true;
    detail::CountObject(-1);
  }
  void Revive() {
    retired_ = false;
    ownThread_ = InSingleThreadedApartment();
    refs_.store(1, std::memory_order_relaxed);
    detail::CountObject(1);
  }

 private:
  // Adds delta to the count and gives the new count.
  ULONG Count(ULONG delta) {
    if (!ownThread_) return refs_.fetch_add(delta) + delta;
    const ULONG n = refs_.load(std::memory_order_relaxed) + delta;
    refs_.store(n, std::memory_order_relaxed);
    return n;
  }

  // Whether only the making thread calls the object (see the top).
  bool ownThread_;
  bool retired_ = false;
  std::atomic<ULONG> refs_{1};
};

// Hands a freshly made object (reference count 1) to a creator's caller as
// riid, dropping the creation reference: on failure the object goes away.
template <typename T>
HRESULT HandOut(T* object, REFIID riid, void** ppv) {
  return object->HandOver(riid, ppv);
}

}  // namespace refhost
