// How the component scales across objects: a host importing a media bin
// opens one object per file, each on its own thread. Times the same work on
// one thread and on N threads, each thread on a copy of its own of the file,
// and prints the speed-up (the work of N threads over the time it took,
// against one thread's rate). Rows: OpenFile (the scan), and a decoded
// thumbnail (OpenFile, Seek in mode 0 to the middle, one decoded ReadVideo).
// Two peers give the machine's own limit in the same run: the system calls
// and memory an open cannot do without (reading the file through a 64 KiB
// buffer, filling fresh memory of the index's size), and pure arithmetic
// (the cores the machine gives at that moment).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "bench_component.h"
#include "platform/apartment.h"
#include "platform/bstr.h"
#include "refhost/refhost.h"

namespace {

using Clock = std::chrono::steady_clock;

// One unit of a row's work on one file; false when a call failed.
using Work = bool (*)(const CBstr& path);

bool OpenOnce(const CBstr& path) {
  ComPtr<IFLVFile3> file;
  if (FAILED(bench::CreateComponent(file)) || !file) return false;
  return SUCCEEDED(file->OpenFile(path.get()));
}

bool ThumbOnce(const CBstr& path) {
  ComPtr<IFLVFile3> file;
  if (FAILED(bench::CreateComponent(file)) || !file) return false;
  if (FAILED(file->OpenFile(path.get()))) return false;
  double duration = 0.0;
  file->get_videoDuration(&duration);
  file->put_SeekMode(0);
  if (FAILED(file->Seek(duration / 2))) return false;
  ComPtr<IUnknown> picture;
  return SUCCEEDED(file->ReadVideo(picture.put())) && picture;
}

// Bytes of fresh memory the peer fills per unit (--touch-mib).
std::size_t g_touchBytes = 0;

// The file read in 64 KiB preads, as the scan reads a file of small tags,
// then fresh memory of the index's size filled, hinted to large pages as the
// scan's index is.
bool ReadAndTouchOnce(const CBstr& path) {
  const std::string name = Utf16ToUtf8(path.get());
  const int fd = open(name.c_str(), O_RDONLY);
  if (fd < 0) return false;
  static thread_local std::vector<char> buffer(65536);
  off_t offset = 0;
  ssize_t got = 0;
  while ((got = pread(fd, buffer.data(), buffer.size(), offset)) > 0) offset += got;
  close(fd);
  if (got < 0) return false;
  if (g_touchBytes == 0) return true;
  void* block = mmap(nullptr, g_touchBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  madvise(block, g_touchBytes, MADV_HUGEPAGE);
  for (std::size_t i = 0; i < g_touchBytes; i += 4096) static_cast<volatile char*>(block)[i] = 1;
  munmap(block, g_touchBytes);
  return true;
}

thread_local volatile std::uint64_t g_arithmeticSink = 0;

// About as long as one OpenFile of many.flv on one thread, in registers only.
bool ArithmeticOnce(const CBstr&) {
  std::uint64_t x = 1;
  for (int i = 0; i < 20'000'000; ++i) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
  g_arithmeticSink = x;  // kept, so the loop is not optimised away
  return true;
}

// Seconds for threads × reps units of work, thread t on files[t].
double RunOnThreads(Work work, const std::vector<CBstr>& files, std::size_t threads, int reps, bool& ok) {
  std::atomic<bool> failed{false};
  std::vector<std::thread> pool;
  const auto start = Clock::now();
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      // Each thread in a single-threaded apartment of its own, where a host
      // keeps the component.
      const bool joined = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
      for (int r = 0; r < reps; ++r) {
        if (!work(files[t])) failed = true;
      }
      if (joined) CoUninitialize();
    });
  }
  for (std::thread& thread : pool) thread.join();
  ok = !failed;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"OpenFile and decoded thumbnails on 1 and N threads, one object and one copy of the file per thread"};
  std::string file;
  std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  int reps = 3;
  int rounds = 5;
  double touchMib = 17.0;
  app.add_option("FILE", file, "An FLV file (bench/make_h264_flv.sh makes many.flv)")->required();
  app.add_option("--threads", threads, "N (default: the cores)")->check(CLI::PositiveNumber);
  app.add_option("--reps", reps, "Units of work per thread in a timed run")->check(CLI::PositiveNumber);
  app.add_option("--rounds", rounds, "Paired rounds (1 thread, then N); medians are printed")->check(CLI::PositiveNumber);
  app.add_option("--touch-mib", touchMib, "Fresh memory the read+touch peer fills per unit (the index of many.flv: 17)")
      ->check(CLI::NonNegativeNumber);
  CLI11_PARSE(app, argc, argv);
  g_touchBytes = static_cast<std::size_t>(touchMib * 1024 * 1024);

  refhost::RegisterRefHostClasses();
  // A copy per thread, so that no two objects share a file (untimed).
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vozi_scale_bench";
  std::filesystem::create_directories(folder);
  std::vector<CBstr> copies;
  for (std::size_t t = 0; t < threads; ++t) {
    const std::filesystem::path copy = folder / ("copy" + std::to_string(t) + ".flv");
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
    copies.emplace_back(Utf8ToUtf16(copy.string()));
  }

  struct Row {
    const char* name;
    Work work;
  };
  const Row rows[] = {
      {"OpenFile", &OpenOnce}, {"thumbnail", &ThumbOnce}, {"read+touch", &ReadAndTouchOnce}, {"arithmetic", &ArithmeticOnce}};
  int status = 0;
  std::printf("scale_bench: %zu threads, %d units per thread, medians of %d paired rounds\n", threads, reps, rounds);
  for (const Row& row : rows) {
    bool ok = true;
    RunOnThreads(row.work, copies, threads, 1, ok);  // warm the cache and the libraries
    std::vector<double> one, many;
    for (int r = 0; r < rounds && ok; ++r) {
      one.push_back(RunOnThreads(row.work, copies, 1, reps, ok));
      many.push_back(RunOnThreads(row.work, copies, threads, reps, ok));
    }
    if (!ok) {
      std::printf("%-10s failed\n", row.name);
      status = 1;
      continue;
    }
    const double perUnitOne = Median(one) / reps;
    const double perUnitMany = Median(many) / (static_cast<double>(reps) * threads);
    std::printf("%-10s 1 thread %8.2f ms per unit; %zu threads %8.2f ms per unit of wall time; speed-up %.2f "
                "(%.2f x N)\n",
                row.name, perUnitOne * 1000, threads, perUnitMany * 1000, perUnitOne / perUnitMany,
                perUnitOne / perUnitMany / static_cast<double>(threads));
  }
  std::filesystem::remove_all(folder);
  return status;
}
