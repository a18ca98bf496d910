#include "platform/class_table.h"

#include "platform/edge_call.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct Entry {
  CLSID clsid;
  ClassCreator creator;
  DWORD contexts;
};

using PlainCreator = HRESULT (*)(IUnknown*, REFIID, void**);

// What a lookup needs of an entry: a factory that is a plain function is
// copied, any other (it may own state, which must go when the class is
// replaced or unregistered) is only marked, and taken from the table itself.
struct Listing {
  CLSID clsid;
  DWORD contexts;
  PlainCreator plain;  // null: a factory with state
};

using Listings = std::vector<Listing>;

// Registrations are rare and lookups come with every object a host or the
// component creates, on whichever threads open files. So lookups go to a
// listing of the table that each registration replaces, and each thread
// keeps the listing it last fetched until the generation says there is a
// newer one: a lookup of a plain factory takes no lock and writes nothing
// other threads read.
struct Table {
  std::mutex lock;
  std::vector<Entry> entries;
  std::shared_ptr<const Listings> listings = std::make_shared<const Listings>();
  std::atomic<std::uint64_t> generation{1};
};

Table& GetTable() {
  static Table table;
  return table;
}

struct ThreadListing {
  std::uint64_t generation = 0;  // never a table's
  std::shared_ptr<const Listings> listings;
  // The entries of listings this thread found last, the latest first: a
  // file read or copied tag by tag creates samples of two classes in turn.
  const Listing* recent[2] = {};
};

ThreadListing& CurrentListing() {
  thread_local ThreadListing mine;
  Table& t = GetTable();
  if (mine.generation != t.generation.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(t.lock);
    mine.listings = t.listings;
    mine.generation = t.generation.load(std::memory_order_relaxed);
    mine.recent[0] = mine.recent[1] = nullptr;
  }
  return mine;
}

// The listing of clsid in the current listing, or null.
const Listing* FindListing(REFCLSID clsid) {
  ThreadListing& mine = CurrentListing();
  for (const Listing* l : mine.recent) {
    if (l != nullptr && l->clsid == clsid) return l;
  }
  for (const Listing& l : *mine.listings) {
    if (l.clsid == clsid) {
      mine.recent[1] = mine.recent[0];
      mine.recent[0] = &l;
      return &l;
    }
  }
  return nullptr;
}

// Applies edit to the table and publishes its new listing.
template <typename Edit>
void ChangeTable(Edit edit) {
  Table& t = GetTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto listings = std::make_shared<Listings>();
  listings->reserve(t.entries.size() + 1);
  edit(t.entries);
  for (const Entry& e : t.entries) {
    const PlainCreator* plain = e.creator.target<PlainCreator>();
    listings->push_back(Listing{e.clsid, e.contexts, plain != nullptr ? *plain : nullptr});
  }
  t.listings = std::move(listings);
  t.generation.fetch_add(1, std::memory_order_release);
}

}  // namespace

void RegisterClassObject(REFCLSID clsid, ClassCreator creator, DWORD contexts) {
  ChangeTable([&](std::vector<Entry>& entries) {
    for (Entry& e : entries) {
      if (e.clsid == clsid) {
        e.creator = std::move(creator);
        e.contexts = contexts;
        return;
      }
    }
    entries.push_back(Entry{clsid, std::move(creator), contexts});
  });
}

void UnregisterClassObject(REFCLSID clsid) {
  ChangeTable(
      [&](std::vector<Entry>& entries) { std::erase_if(entries, [&](const Entry& e) { return e.clsid == clsid; }); });
}

bool IsClassRegistered(REFCLSID clsid) { return FindListing(clsid) != nullptr; }

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  const Listing* listing = FindListing(clsid);
  if (listing == nullptr || (listing->contexts & context) == 0) return REGDB_E_CLASSNOTREG;
  if (outer != nullptr && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  const PlainCreator plain = listing->plain;
  ClassCreator stateful;
  if (plain == nullptr) {
    // A copy: the factory may replace or unregister its own class.
    Table& t = GetTable();
    std::lock_guard<std::mutex> guard(t.lock);
    for (const Entry& e : t.entries) {
      if (e.clsid == clsid && (e.contexts & context) != 0) stateful = e.creator;
    }
    if (!stateful) return REGDB_E_CLASSNOTREG;
  }
  // The factory is the host's edge: what it throws stops here.
  const HRESULT hr = EdgeCall([&] { return plain != nullptr ? plain(outer, riid, ppv) : stateful(outer, riid, ppv); });
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

HRESULT OleRun(IUnknown* object) { return object == nullptr ? E_INVALIDARG : S_OK; }
