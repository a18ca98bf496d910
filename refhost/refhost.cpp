#include "refhost/refhost.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "refhost/com_object.h"
#include "refhost/media_objects.h"

namespace refhost {
namespace {

#if defined(_WIN32)

// One shared count: mingw-w64 runs the destructors of thread-local objects
// after the thread's storage is gone, and a DLL may be unloaded while its
// threads live, so a count kept per thread could not be handed back.
std::atomic<long> g_liveObjects{0};

}  // namespace

long LiveObjectCount() { return g_liveObjects.load(std::memory_order_relaxed); }

namespace detail {
void CountObject(int delta) { g_liveObjects.fetch_add(delta, std::memory_order_relaxed); }
}  // namespace detail

#else

// Objects are counted per thread: samples come and go with every tag on
// every thread that reads a file, and one shared counter would be a cache
// line all of them write. A thread's count sits in a slot only that thread
// writes; the total is the sum of the slots and of what ended threads left.
using detail::CountSlot;

struct Counts {
  std::mutex lock;
  std::vector<CountSlot*> slots;
  long ended = 0;  // counts of threads gone, and of counting with no slot
};

// Never destroyed: objects may still go during the process's exit.
Counts& GetCounts() {
  static Counts* counts = new Counts;
  return *counts;
}

// Plain values (the slot's pointer is detail::t_countSlot), valid while the
// thread's other thread-local objects are destroyed (which may release
// refhost objects).
thread_local bool t_slotGone = false;

// Hands the thread's slot back when the thread ends.
struct SlotOwner {
  CountSlot* slot = nullptr;
  ~SlotOwner() {
    Counts& counts = GetCounts();
    std::lock_guard<std::mutex> guard(counts.lock);
    counts.ended += slot->count.load(std::memory_order_relaxed);
    std::erase(counts.slots, slot);
    delete slot;
    detail::t_countSlot = nullptr;
    t_slotGone = true;
  }
};

// The thread's slot, made on first use; null once the thread is ending or
// when no memory is left for one.
CountSlot* ThreadSlot() {
  if (detail::t_countSlot != nullptr || t_slotGone) return detail::t_countSlot;
  auto* slot = new (std::nothrow) CountSlot;
  if (slot == nullptr) return nullptr;
  {
    Counts& counts = GetCounts();
    std::lock_guard<std::mutex> guard(counts.lock);
    try {
      counts.slots.push_back(slot);
    } catch (const std::bad_alloc&) {
      delete slot;
      return nullptr;
    }
  }
  thread_local SlotOwner owner;
  owner.slot = slot;
  detail::t_countSlot = slot;
  return slot;
}

}  // namespace

long LiveObjectCount() {
  Counts& counts = GetCounts();
  std::lock_guard<std::mutex> guard(counts.lock);
  long total = counts.ended;
  for (const CountSlot* slot : counts.slots) total += slot->count.load(std::memory_order_relaxed);
  return total;
}

namespace detail {
constinit thread_local CountSlot* t_countSlot = nullptr;

// Counting by a thread with no slot yet (or none any more).
void CountWithoutSlot(int delta) {
  if (ThreadSlot() != nullptr) return CountObject(delta);
  Counts& counts = GetCounts();
  std::lock_guard<std::mutex> guard(counts.lock);
  counts.ended += delta;
}
}  // namespace detail

#endif

std::span<const RefHostClass> RefHostClasses() {
  static constexpr RefHostClass kClasses[] = {
      {&CLSID_HostVideoCodec, "HostVideoCodec", CreateHostVideoCodec},
      {&CLSID_HostAudioCodec, "HostAudioCodec", CreateHostAudioCodec},
      {&CLSID_HostCompressedFrame, "HostCompressedFrame", CreateHostCompressedFrame},
      {&CLSID_HostPictureFrame, "HostPictureFrame", CreateHostPictureFrame},
      {&CLSID_HostAudioBuffer, "HostAudioBuffer", CreateHostAudioBuffer},
      {&CLSID_HostVideoFormat, "HostVideoFormat", CreateHostVideoFormat},
      {&CLSID_HostAvcVideoFormat, "HostAvcVideoFormat", CreateHostAvcVideoFormat},
      {&CLSID_HostPcmAudioFormat, "HostPcmAudioFormat", CreateHostPcmAudioFormat},
      {&CLSID_HostAacAudioFormat, "HostAacAudioFormat", CreateHostAacAudioFormat},
      {&CLSID_HostMp3AudioFormat, "HostMp3AudioFormat", CreateHostMp3AudioFormat},
  };
  return kClasses;
}

void RegisterRefHostClasses() {
  for (const RefHostClass& entry : RefHostClasses()) RegisterClassObject(*entry.clsid, entry.create);
}

}  // namespace refhost
