// On Windows objects are created by the system's CoCreateInstance, so that a
// module finds the classes its host registered; registering a class puts a
// class factory around its creator in ole32's table (the calling thread must
// have initialised COM).
#include "platform/class_table.h"

#include <mutex>
#include <vector>

#include "platform/class_factory_base.h"

namespace {

class CreatorFactory final : public CClassFactoryBase {
 public:
  explicit CreatorFactory(ClassCreator creator) : creator_(std::move(creator)) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    return CreateAtEdge(ppv, [&]() -> HRESULT {
      if (outer != nullptr && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
      return creator_(outer, riid, ppv);
    });
  }
  HRESULT STDMETHODCALLTYPE LockServer(int) override { return S_OK; }

 private:
  ClassCreator creator_;
};

struct Entry {
  CLSID clsid;
  DWORD cookie;
};

struct Table {
  std::mutex lock;
  std::vector<Entry> entries;
};

Table& GetTable() {
  static Table table;
  return table;
}

// Takes the entry for clsid out of the table; its registration is revoked.
void Revoke(Table& t, REFCLSID clsid) {
  std::erase_if(t.entries, [&](const Entry& e) {
    if (e.clsid != clsid) return false;
    CoRevokeClassObject(e.cookie);
    return true;
  });
}

}  // namespace

void RegisterClassObject(REFCLSID clsid, ClassCreator creator, DWORD) {
  Table& t = GetTable();
  std::lock_guard<std::mutex> guard(t.lock);
  Revoke(t, clsid);
  auto* factory = new CreatorFactory(std::move(creator));
  DWORD cookie = 0;
  // The classes are served in this process only, whatever contexts were
  // asked for: registering them for a local server would hand them to the
  // system's service manager, which under Wine costs seconds per call.
  // The system's table holds its own reference.
  const HRESULT hr = CoRegisterClassObject(clsid, static_cast<IClassFactory*>(factory), CLSCTX_INPROC_SERVER,
                                           REGCLS_MULTIPLEUSE, &cookie);
  factory->Release();
  if (SUCCEEDED(hr)) t.entries.push_back(Entry{clsid, cookie});
}

void UnregisterClassObject(REFCLSID clsid) {
  Table& t = GetTable();
  std::lock_guard<std::mutex> guard(t.lock);
  Revoke(t, clsid);
}

bool IsClassRegistered(REFCLSID clsid) {
  Table& t = GetTable();
  std::lock_guard<std::mutex> guard(t.lock);
  for (const Entry& e : t.entries) {
    if (e.clsid == clsid) return true;
  }
  return false;
}
