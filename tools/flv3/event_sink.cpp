/*
 * Receives the component's progress calls through IDispatch and hands them to a handler, whose
 * answer goes back through a by-reference argument. EventConnection looks up the source's
 * connection point, advises a sink on it and keeps the point and cookie that the later Unadvise
 * needs. The sink lives by its reference count, and the connection keeps no pointer to it.
 */
#include "event_sink.h"

#include <utility>

namespace flv3 {

namespace {

// An integer argument, by value or by reference.
bool ReadLongArgument(const VARIANT& v, LONG* value) {
  // Short values widen to LONG. On a false return *value is left untouched.
  switch (v.vt) {
    case VT_I4: *value = v.lVal; return true;
    case VT_I2: *value = v.iVal; return true;
    case VT_I4 | VT_BYREF: if (!v.plVal) return false; *value = *v.plVal; return true;
    case VT_I2 | VT_BYREF: if (!v.piVal) return false; *value = *v.piVal; return true;
    default: return false;
  }
}

}  // namespace

ComPtr<CProgressEventSink> CProgressEventSink::Create(ProgressHandler handler) {
  // refs_ already starts at one, so the pointer is attached without an AddRef; an extra count
  // would keep the sink from being deleted.
  return ComPtr<CProgressEventSink>::Attach(new CProgressEventSink(std::move(handler)));
}

CProgressEventSink::CProgressEventSink(ProgressHandler handler) : handler_(std::move(handler)) {}

HRESULT CProgressEventSink::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // The events interface is served by the same IDispatch pointer, since its calls arrive through
  // Invoke.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__IFLVFile3Events) {
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CProgressEventSink::AddRef() { return ++refs_; }

ULONG CProgressEventSink::Release() {
  // Kept in a local because refs_ is gone once the object has deleted itself.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT CProgressEventSink::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo == nullptr) return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}

HRESULT CProgressEventSink::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo != nullptr) *ppTInfo = nullptr;
  return DISP_E_BADINDEX;
}

HRESULT CProgressEventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return DISP_E_UNKNOWNNAME; }

HRESULT CProgressEventSink::Invoke(DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS* pDispParams, VARIANT*,
                                   EXCEPINFO*, UINT* puArgErr) {
  if (dispIdMember != kDispIdProcessVideoFile) return DISP_E_MEMBERNOTFOUND;
  if (pDispParams == nullptr || pDispParams->cArgs != 3 || pDispParams->rgvarg == nullptr) return DISP_E_BADPARAMCOUNT;
  const VARIANT* args = pDispParams->rgvarg;
  LONG id = 0;
  LONG percent = 0;
  // puArgErr counts positions as rgvarg does.
  if (!ReadLongArgument(args[2], &id)) {
    if (puArgErr) *puArgErr = 2;
    return DISP_E_TYPEMISMATCH;
  }
  if (!ReadLongArgument(args[1], &percent)) {
    if (puArgErr) *puArgErr = 1;
    return DISP_E_TYPEMISMATCH;
  }
  if (args[0].vt != (VT_I2 | VT_BYREF) || args[0].piVal == nullptr) {
    if (puArgErr) *puArgErr = 0;
    return DISP_E_TYPEMISMATCH;
  }
  // Counted only after all three arguments pass, even with no handler set. Cancel is written only
  // to say yes; otherwise the caller's value stays.
  ++eventCount_;
  if (handler_ && handler_(id, percent)) *args[0].piVal = VARIANT_TRUE;
  return S_OK;
}

HRESULT EventConnection::Connect(IUnknown* source, REFIID iid, IUnknown* sink) {
  // An earlier connection is dropped first, even if the new one then fails, so at most one is
  // held.
  Disconnect();
  if (source == nullptr || sink == nullptr) return E_POINTER;
  ComPtr<IConnectionPointContainer> container;
  HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, container.put_void());
  if (FAILED(hr)) return hr;
  if (!container) return E_NOINTERFACE;
  ComPtr<IConnectionPoint> point;
  hr = container->FindConnectionPoint(iid, point.put());
  if (FAILED(hr)) return hr;
  if (!point) return E_POINTER;
  DWORD cookie = 0;
  hr = point->Advise(sink, &cookie);
  if (FAILED(hr)) return hr;
  // Stored only after Advise succeeds, so a non-null point_ means cookie_ is valid.
  point_ = std::move(point);
  cookie_ = cookie;
  return S_OK;
}

void EventConnection::Disconnect() {
  // Does nothing when not connected, so repeated calls and the destructor are fine.
  if (point_) point_->Unadvise(cookie_);
  point_.Reset();
  cookie_ = 0;
}

}  // namespace flv3
