// refhost.dll's class objects: one factory per request over the refhost
// class's creator, and the module's unload rule.
#include <atomic>

#include "platform/class_factory_base.h"
#include "platform/edge_call.h"
#include "platform/registry.h"
#include "refhost/com_object.h"
#include "refhost/refhost.h"
#include "refhost/server/served_classes.h"

namespace refhost::server {
namespace {

// LockServer locks and live factories: the module stays while any is held.
std::atomic<long> g_locks{0};

class ClassObject final : public CClassFactoryBase {
 public:
  explicit ClassObject(HRESULT (*create)(IUnknown*, REFIID, void**)) : create_(create) { g_locks.fetch_add(1); }

  // The creators refuse aggregation themselves.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    return CreateAtEdge(ppv, [&] { return create_(outer, riid, ppv); });
  }
  HRESULT STDMETHODCALLTYPE LockServer(int lock) override {
    g_locks.fetch_add(lock ? 1 : -1);
    return S_OK;
  }

 private:
  ~ClassObject() override { g_locks.fetch_sub(1); }

  HRESULT (*create_)(IUnknown*, REFIID, void**);
};

}  // namespace

std::vector<ServedClass> ServedClasses() {
  std::vector<ServedClass> served;
  for (const RefHostClass& entry : RefHostClasses()) {
    served.push_back({GuidToRegistryString(*entry.clsid), std::string("refhost ") + entry.name});
  }
  return served;
}

}  // namespace refhost::server

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  return EdgeCall([&]() -> HRESULT {
    for (const refhost::RefHostClass& entry : refhost::RefHostClasses()) {
      if (*entry.clsid != rclsid) continue;
      auto* object = new refhost::server::ClassObject(entry.create);
      const HRESULT hr = object->QueryInterface(riid, ppv);
      object->Release();
      return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
  });
}

// Every object made here released, every factory and lock gone.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return refhost::LiveObjectCount() == 0 && refhost::server::g_locks.load() == 0 ? S_OK : S_FALSE;
}
