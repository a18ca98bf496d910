// The host's side of the component's events: a sink answering
// _IFLVFile3Events, and a connection that advises it for its lifetime.
#pragma once

#include <atomic>
#include <functional>

#include "voziridarud3/voziridarud3.h"

namespace flv3 {

// Called for each ProcessVideoFile(ID, Percent, Cancel); returning true
// cancels the open.
using ProgressHandler = std::function<bool(LONG id, LONG percent)>;

// An event sink. The component calls Invoke with dispatch id 1 and the
// arguments by position in reverse order: rgvarg[2] ID, rgvarg[1] Percent,
// rgvarg[0] Cancel as a short by reference.
class CProgressEventSink final : public IDispatch {
 public:
  // A new sink holding one reference, which the caller owns.
  static ComPtr<CProgressEventSink> Create(ProgressHandler handler);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                          DISPID* rgDispId) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  // Progress events received so far.
  int EventCount() const { return eventCount_; }

 private:
  explicit CProgressEventSink(ProgressHandler handler);
  ~CProgressEventSink() = default;

  std::atomic<ULONG> refs_{1};
  ProgressHandler handler_;
  int eventCount_ = 0;
};

// Advises a sink on a connection point of the source and unadvises it when
// destroyed.
class EventConnection {
 public:
  EventConnection() = default;
  EventConnection(const EventConnection&) = delete;
  EventConnection& operator=(const EventConnection&) = delete;
  ~EventConnection() { Disconnect(); }

  // FindConnectionPoint(iid) on the source's IConnectionPointContainer, then
  // Advise; the failing call's result otherwise.
  HRESULT Connect(IUnknown* source, REFIID iid, IUnknown* sink);
  void Disconnect();

 private:
  ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};

}  // namespace flv3
