#include "platform/class_table.h"

#include "platform/edge_call.h"

#include <mutex>
#include <vector>

namespace {

struct Entry {
  CLSID clsid;
  ClassCreator creator;
  DWORD contexts;
};

struct Table {
  std::mutex lock;
  std::vector<Entry> entries;
};

Table& GetTable() {
  static Table table;
  return table;
}

}  // namespace

void RegisterClassObject(REFCLSID clsid, ClassCreator creator, DWORD contexts) {
  Table& t = GetTable();
  std::lock_guard<std::mutex> guard(t.lock);
  for (Entry& e : t.entries) {
    if (e.clsid == clsid) {
      e.creator = std::move(creator);
      e.contexts = contexts;
      return;
    }
  }
  t.entries.push_back(Entry{clsid, std::move(creator), contexts});
}

void UnregisterClassObject(REFCLSID clsid) {
  Table& t = GetTable();
  std::lock_guard<std::mutex> guard(t.lock);
  std::erase_if(t.entries, [&](const Entry& e) { return e.clsid == clsid; });
}

bool IsClassRegistered(REFCLSID clsid) {
  Table& t = GetTable();
  std::lock_guard<std::mutex> guard(t.lock);
  for (const Entry& e : t.entries) {
    if (e.clsid == clsid) return true;
  }
  return false;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  ClassCreator creator;
  {
    Table& t = GetTable();
    std::lock_guard<std::mutex> guard(t.lock);
    for (const Entry& e : t.entries) {
      if (e.clsid == clsid && (e.contexts & context) != 0) creator = e.creator;
    }
  }
  if (!creator) return REGDB_E_CLASSNOTREG;
  if (outer != nullptr && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  // The factory is the host's edge: what it throws stops here.
  const HRESULT hr = EdgeCall([&] { return creator(outer, riid, ppv); });
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

HRESULT OleRun(IUnknown* object) { return object == nullptr ? E_INVALIDARG : S_OK; }
