/*
 * Keeps the sinks connected for one outgoing interface and hands out copies of that list. Advise
 * stores the pointer a sink gives for iid_ under a new cookie, and Unadvise finds the entry by
 * that cookie and drops it. The point has no reference count of its own: a reference to it is one
 * to the container, which therefore lives as long as a client holds the point.
 */
#include "object/connection_point.h"

#include <algorithm>

#include "component/guard.h"
#include "object/enumerator.h"

CConnectionPoint::CConnectionPoint(IConnectionPointContainer* container, const IID& iid)
    : container_(container), iid_(iid) {}

CConnectionPoint::~CConnectionPoint() = default;

HRESULT CConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IConnectionPoint) return E_NOINTERFACE;
  *ppv = static_cast<IConnectionPoint*>(this);
  AddRef();
  return S_OK;
}

ULONG CConnectionPoint::AddRef() { return container_->AddRef(); }
ULONG CConnectionPoint::Release() { return container_->Release(); }

HRESULT CConnectionPoint::GetConnectionInterface(IID* pIID) {
  if (pIID == nullptr) return E_POINTER;
  *pIID = iid_;
  return S_OK;
}

HRESULT CConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  if (ppCPC == nullptr) return E_POINTER;
  *ppCPC = container_;
  container_->AddRef();
  return S_OK;
}

HRESULT CConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  if (pdwCookie == nullptr) return E_POINTER;
  *pdwCookie = 0;
  if (pUnkSink == nullptr) return E_POINTER;
  return EdgeCall([&]() -> HRESULT {
    ComPtr<IUnknown> sink;
    if (FAILED(pUnkSink->QueryInterface(iid_, sink.put_void())) || !sink) return CONNECT_E_CANNOTCONNECT;
    // Advise reports 0 on failure, so counting from 1 keeps a real cookie apart from none.
    const DWORD cookie = nextCookie_++;
    connections_.push_back(Connection{cookie, std::move(sink)});
    *pdwCookie = cookie;
    return S_OK;
  });
}

HRESULT CConnectionPoint::Unadvise(DWORD dwCookie) {
  auto it = std::find_if(connections_.begin(), connections_.end(),
                         [&](const Connection& c) { return c.cookie == dwCookie; });
  if (it == connections_.end()) return CONNECT_E_NOCONNECTION;
  // Release after erasing, so a sink whose release calls back finds a consistent list.
  ComPtr<IUnknown> sink = std::move(it->sink);
  connections_.erase(it);
  return S_OK;
}

HRESULT CConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = nullptr;
  return EdgeCall([&]() -> HRESULT {
    std::vector<CONNECTDATA> snapshot;
    snapshot.reserve(connections_.size());
    // The pointers are copied without AddRef: connections_ still holds the sinks here, and the
    // enumerator takes its own references when it is built.
    for (const Connection& c : connections_) snapshot.push_back(CONNECTDATA{c.sink.get(), c.cookie});
    return CEnumConnections::Create(this, snapshot, ppEnum);
  });
}

std::vector<ComPtr<IUnknown>> CConnectionPoint::Sinks() const {
  std::vector<ComPtr<IUnknown>> sinks;
  sinks.reserve(connections_.size());
  for (const Connection& c : connections_) sinks.push_back(c.sink);
  return sinks;
}

void CConnectionPoint::UnadviseAll() {
  // The swap empties connections_ before old releases the sinks at the end of the scope, so a sink
  // that calls back meanwhile finds no connections.
  std::vector<Connection> old;
  old.swap(connections_);
}
