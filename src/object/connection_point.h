// A connection point keeping any number of sinks for one outgoing interface.
#pragma once

#include <vector>

#include "platform/com_ptr.h"

class CConnectionPoint final : public IConnectionPoint {
 public:
  // container is not owned: the point lives inside it and forwards its
  // reference counting to it.
  CConnectionPoint(IConnectionPointContainer* container, const IID& iid);
  CConnectionPoint(const CConnectionPoint&) = delete;
  CConnectionPoint& operator=(const CConnectionPoint&) = delete;
  ~CConnectionPoint();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) override;
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
  // Queries the sink for the point's interface; CONNECT_E_CANNOTCONNECT
  // when it does not answer. Cookies start at 1 and are never reused.
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
  // CONNECT_E_NOCONNECTION for a cookie that is not connected.
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) override;
  // A snapshot of the connections; each sink handed out by Next carries a
  // reference for the caller.
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) override;

  const IID& Iid() const { return iid_; }
  // A snapshot of the connected sinks, so a sink may unadvise while an event
  // is being fired.
  std::vector<ComPtr<IUnknown>> Sinks() const;
  // Drops every sink (the container is going away).
  void UnadviseAll();

 private:
  struct Connection {
    DWORD cookie;
    ComPtr<IUnknown> sink;
  };
  IConnectionPointContainer* container_;
  IID iid_;
  std::vector<Connection> connections_;
  DWORD nextCookie_ = 1;
};
