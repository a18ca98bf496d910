// The out-of-memory paths: a test allocator makes the Nth allocation fail
// (operator new and the platform heap alike) during reading and during
// writing, for every N up to the last allocation the calls make. Each
// failure is answered by a result, never a crash; "Memory error." is among
// the results; the object stays usable; every host object is released
// (and, under ASan, no memory leaks). A binary of its own, since it
// replaces the global operator new.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <set>
#include <vector>

#include "../unit/reading_support.h"
#include "platform/heap.h"
#include "refhost/media_objects.h"
#include "support/flv_reader.h"
#include "support/host_builders.h"
#include "support/temp_file.h"

namespace {

// Allocations made on this thread while armed are counted; the one that
// brings the count to failAt fails.
thread_local bool gArmed = false;
thread_local long gCount = 0;
thread_local long gFailAt = 0;
thread_local bool gFailed = false;

bool FailThisOne() {
  if (!gArmed || ++gCount != gFailAt) return false;
  gFailed = true;
  return true;
}

bool HeapHook(std::size_t) { return FailThisOne(); }

// Sets which allocation fails for one scope; the allocations counted are
// those inside Call. The samples the reference host keeps from earlier
// runs are dropped first, so that the host's samples and their bytes are
// allocations of the run, each one made to fail in its turn.
class FailingAllocation {
 public:
  explicit FailingAllocation(long n) {
    refhost::ForgetKeptSamples();
    gCount = 0;
    gFailAt = n;
    gFailed = false;
    SetProcessHeapFailureHook(&HeapHook);
  }
  ~FailingAllocation() {
    gFailAt = 0;
    SetProcessHeapFailureHook(nullptr);
  }
  // Whether an allocation was made to fail.
  static bool Failed() { return gFailed; }
};

// One call of the component with the allocator armed: the test's own
// allocations around it never fail.
template <typename F>
HRESULT Call(F&& f) {
  gArmed = true;
  const HRESULT hr = f();
  gArmed = false;
  return hr;
}

}  // namespace

// Every plain form of operator new and delete, so that all of them pair
// (the sanitizers' own forms would not).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (FailThisOne()) return nullptr;
  return std::malloc(size != 0 ? size : 1);
}
void* operator new(std::size_t size) {
  if (void* p = operator new(size, std::nothrow)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace reading_test {
namespace {

constexpr HRESULT kMemoryError = MakeHResult(0x80040302u);
// Far more allocations than any of the call sequences below makes.
constexpr long kMostAllocations = 20000;

class MemoryFailure : public ReadingTest {};

// Runs calls with the Nth allocation failing for N = 1, 2, ... until a run
// meets no failure; after each run check(results) must hold. The results
// of every run are collected.
std::set<HRESULT> Sweep(const std::function<std::vector<HRESULT>()>& calls,
                        const std::function<void()>& afterEachRun) {
  std::set<HRESULT> seen;
  for (long n = 1; n < kMostAllocations; ++n) {
    std::vector<HRESULT> results;
    bool failed = false;
    {
      FailingAllocation failing(n);
      results = calls();
      failed = FailingAllocation::Failed();
    }
    seen.insert(results.begin(), results.end());
    afterEachRun();
    if (!failed) {
      // Every allocation of the calls has been made to fail once.
      EXPECT_GT(n, 50) << "the calls allocate too little to have been swept";
      return seen;
    }
  }
  ADD_FAILURE() << "the calls never ran without a failure";
  return seen;
}

TEST_F(MemoryFailure, ReadingAnswersEveryFailedAllocationAndStaysUsable) {
  FlvBuilder flv;
  flv.Header(true, true);
  AddVideo(flv, Tags(kH263, Every(0, 40, 6), 3));
  AddAudio(flv, Every(0, 100, 4), AudioFlags(kSoundPcm, kRate44k, 1, 1), PcmData);
  const auto media = flv.ToTempFile();
  ComPtr<IFLVFile3> file = NewFile();
  const long live = refhost::LiveObjectCount();
  auto reads = [&] {
    std::vector<HRESULT> r;
    r.reserve(32);
    r.push_back(Call([&] { return file->OpenFile(media->Bstr()); }));
    ComPtr<IUnknown> out;
    for (const bool compressed : {true, false}) {
      r.push_back(Call([&] { return file->put_CompressedVideo(compressed ? VARIANT_TRUE : VARIANT_FALSE); }));
      r.push_back(Call([&] { return file->put_CompressedAudio(compressed ? VARIANT_TRUE : VARIANT_FALSE); }));
      r.push_back(Call([&] { return file->ReadVideo(out.put()); }));
      r.push_back(Call([&] { return file->ReadAudioSamples(0, out.put()); }));
      r.push_back(Call([&] { return file->ReadAudioSamples(3000, out.put()); }));
      r.push_back(Call([&] { return file->ReadAudio(150.0, out.put()); }));
      r.push_back(Call([&] { return file->Seek(120.0); }));
      r.push_back(Call([&] { return file->ReadVideo(out.put()); }));
    }
    const CBstr name(u"MediaFileSettingsXML");
    CVariant settings;
    r.push_back(Call([&] { return file->GetAddParam(name.get(), settings.put()); }));
    out.Reset();
    return r;
  };
  // A clean run gives S_OK throughout.
  for (HRESULT hr : reads()) ASSERT_EQ(hr, S_OK) << std::hex << hr;
  file->CloseFile();
  const std::set<HRESULT> seen = Sweep(reads, [&] {
    // Usable again: a clean open reads as the first one did.
    file->CloseFile();
    for (HRESULT hr : reads()) EXPECT_EQ(hr, S_OK) << std::hex << hr;
    file->CloseFile();
    EXPECT_EQ(refhost::LiveObjectCount() - static_cast<long>(video()->HeldOutputs()), live);
  });
  EXPECT_TRUE(seen.count(kMemoryError)) << "no read answered \"Memory error.\"";
}

TEST_F(MemoryFailure, WritingAnswersEveryFailedAllocationAndStaysUsable) {
  audio()->script.framesPerInput = 0;
  ComPtr<IFLVFile3> file = NewFile();
  const long live = refhost::LiveObjectCount();
  TempFile out(".flv");
  auto writes = [&] {
    std::vector<HRESULT> r;
    r.reserve(16);
    // The host's objects are made before the calls they are handed to.
    const auto videoFormat = MakeVideoFormat(VideoFormatSpec{});
    const auto audioFormat = MakeAudioFormat(AudioFormatSpec{});
    const auto frame = MakeCompressedFrame({1, 2, 3}, true, 0, 40);
    const auto picture = MakePicture(8, 8, 40, 40);
    const auto pcm = MakeAudioBuffer(WaveHeader(1, 2, 44100, 16, 0), {}, Bytes(400, 7), 40);
    r.push_back(Call([&] { return file->put_videoTracksCount(1); }));
    r.push_back(Call([&] { return file->put_audioTracksCount(1); }));
    r.push_back(Call([&] { return file->put_videoFormat(videoFormat.get()); }));
    r.push_back(Call([&] { return file->put_audioFormat(audioFormat.get()); }));
    r.push_back(Call([&] { return file->put_CompressedVideo(VARIANT_TRUE); }));
    r.push_back(Call([&] { return file->put_CompressedAudio(VARIANT_TRUE); }));
    r.push_back(Call([&] { return file->CreateVideoFile(out.Bstr()); }));
    r.push_back(Call([&] { return file->WriteVideo(frame.get()); }));
    r.push_back(Call([&] { return file->WriteAudio(pcm.get()); }));
    r.push_back(Call([&] { return file->put_CompressedVideo(VARIANT_FALSE); }));
    r.push_back(Call([&] { return file->put_CompressedAudio(VARIANT_FALSE); }));
    r.push_back(Call([&] { return file->WriteVideo(picture.get()); }));
    r.push_back(Call([&] { return file->WriteAudio(pcm.get()); }));
    r.push_back(Call([&] { return file->CloseFile(); }));
    return r;
  };
  auto clean = [&] {
    for (HRESULT hr : writes()) EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
    const FlvFile flv = ParseFlvFile(out.Path());
    EXPECT_EQ(flv.error, "");
    EXPECT_GE(flv.tags.size(), 3u);
  };
  clean();
  const std::set<HRESULT> seen = Sweep(writes, [&] {
    file->CloseFile();
    clean();
    EXPECT_EQ(refhost::LiveObjectCount(), live);
  });
  std::string results;
  for (HRESULT hr : seen) results += " " + std::to_string(static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
  EXPECT_TRUE(seen.count(kMemoryError)) << "no write answered \"Memory error.\":" << results;
}

}  // namespace
}  // namespace reading_test
