// Owning interface pointer: AddRef on copy, Release on destruction.
#pragma once

#include <utility>

#include "voziridarud3/com_interfaces.h"

// Interface ids are looked up through this trait; every interface declared
// in this system specialises it next to its declaration.
template <typename T>
struct InterfaceId;

template <>
struct InterfaceId<IUnknown> {
  static constexpr const IID& value = IID_IUnknown;
};
template <>
struct InterfaceId<IDispatch> {
  static constexpr const IID& value = IID_IDispatch;
};
template <>
struct InterfaceId<IErrorInfo> {
  static constexpr const IID& value = IID_IErrorInfo;
};
template <>
struct InterfaceId<ICreateErrorInfo> {
  static constexpr const IID& value = IID_ICreateErrorInfo;
};
template <>
struct InterfaceId<IConnectionPointContainer> {
  static constexpr const IID& value = IID_IConnectionPointContainer;
};
template <>
struct InterfaceId<IConnectionPoint> {
  static constexpr const IID& value = IID_IConnectionPoint;
};
template <>
struct InterfaceId<IClassFactory> {
  static constexpr const IID& value = IID_IClassFactory;
};
template <>
struct InterfaceId<IEnumConnectionPoints> {
  static constexpr const IID& value = IID_IEnumConnectionPoints;
};
template <>
struct InterfaceId<IEnumConnections> {
  static constexpr const IID& value = IID_IEnumConnections;
};
template <>
struct InterfaceId<IProvideClassInfo2> {
  static constexpr const IID& value = IID_IProvideClassInfo2;
};

template <typename T>
inline const IID& IidOf() {
  return InterfaceId<T>::value;
}

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference on p.
  explicit ComPtr(T* p) : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.ptr_) {}
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  // Adopts a reference the caller already owns.
  static ComPtr Attach(T* p) {
    ComPtr c;
    c.ptr_ = p;
    return c;
  }
  T* Detach() { return std::exchange(ptr_, nullptr); }
  void Reset() {
    if (ptr_) std::exchange(ptr_, nullptr)->Release();
  }
  // Releases the current pointer, then hands out the slot for an out-parameter.
  T** put() {
    Reset();
    return &ptr_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  // Queries for another interface; an empty pointer when it is not there.
  template <typename U>
  ComPtr<U> As() const {
    ComPtr<U> out;
    if (ptr_) ptr_->QueryInterface(IidOf<U>(), out.put_void());
    return out;
  }
  // Hands a new reference to an out-parameter.
  template <typename U>
  void CopyTo(U** out) const {
    *out = ptr_;
    if (ptr_) ptr_->AddRef();
  }

 private:
  T* ptr_ = nullptr;
};
