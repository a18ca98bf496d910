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
};

// The table's generation, one more with each change; outside the table so a
// lookup reads it without the table's initialisation check.
std::atomic<std::uint64_t> tableGeneration{1};

Table& GetTable() {
  static Table table;
  return table;
}

// What a thread knows of the table: plain data, so a lookup reaches it
// without the initialisation check of a thread-local object with a
// destructor. listings stays valid while FetchListing holds it for the thread.
struct ThreadListing {
  std::uint64_t generation = 0;  // never a table's
  const Listings* listings = nullptr;
  // The entries of listings this thread found last, the latest first: a
  // file read or copied tag by tag creates samples of two classes in turn.
  const Listing* recent[2] = {};
};
// Initial-exec: reached with one load instead of a call per access. The
// platform library is loaded with its hosts; one loaded later by dlopen
// takes these few bytes from the static TLS space the loader keeps for that.
[[gnu::tls_model("initial-exec")]] thread_local ThreadListing threadListing;

// Fetches the table's newest listing for this thread.
[[gnu::noinline]] void FetchListing(Table& t, ThreadListing& mine) {
  thread_local std::shared_ptr<const Listings> held;
  std::lock_guard<std::mutex> guard(t.lock);
  held = t.listings;
  mine.listings = held.get();
  mine.generation = tableGeneration.load(std::memory_order_relaxed);
  mine.recent[0] = mine.recent[1] = nullptr;
}

// The listing of clsid in the current listing, or null.
const Listing* FindListing(REFCLSID clsid) {
  ThreadListing& mine = threadListing;
  if (mine.generation != tableGeneration.load(std::memory_order_acquire)) FetchListing(GetTable(), mine);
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
  tableGeneration.fetch_add(1, std::memory_order_release);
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

namespace {

// Creation by a factory with state, from a copy taken under the lock: the
// factory may replace or unregister its own class.
[[gnu::noinline]] HRESULT CreateByStatefulFactory(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid,
                                                  void** ppv) {
  ClassCreator stateful;
  {
    Table& t = GetTable();
    std::lock_guard<std::mutex> guard(t.lock);
    for (const Entry& e : t.entries) {
      if (e.clsid == clsid && (e.contexts & context) != 0) stateful = e.creator;
    }
  }
  if (!stateful) return REGDB_E_CLASSNOTREG;
  // The factory is the host's edge: what it throws stops here.
  return CreateByEdgeCall(ppv, [&] { return stateful(outer, riid, ppv); });
}

}  // namespace

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  const Listing* listing = FindListing(clsid);
  if (listing == nullptr || (listing->contexts & context) == 0) return REGDB_E_CLASSNOTREG;
  if (outer != nullptr && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  const PlainCreator plain = listing->plain;
  if (plain == nullptr) return CreateByStatefulFactory(clsid, outer, context, riid, ppv);
  return CreateByEdgeCall(ppv, [&] { return plain(outer, riid, ppv); });
}

HRESULT OleRun(IUnknown* object) { return object == nullptr ? E_INVALIDARG : S_OK; }
