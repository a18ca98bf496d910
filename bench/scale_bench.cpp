// How the component scales across objects: a host importing a media bin
// opens one object per file, each on its own thread. Times the same work on
// one thread and on N threads, each thread on a copy of its own of the file,
// and prints the speed-up (the work of N threads over the time it took,
// against one thread's rate). Rows: OpenFile (the scan), and a decoded
// thumbnail (OpenFile, Seek in mode 0 to the middle, one decoded ReadVideo).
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

#include "bench_component.h"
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

// Seconds for threads × reps units of work, thread t on files[t].
double RunOnThreads(Work work, const std::vector<CBstr>& files, std::size_t threads, int reps, bool& ok) {
  std::atomic<bool> failed{false};
  std::vector<std::thread> pool;
  const auto start = Clock::now();
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int r = 0; r < reps; ++r) {
        if (!work(files[t])) failed = true;
      }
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
  app.add_option("FILE", file, "An FLV file (bench/make_h264_flv.sh makes many.flv)")->required();
  app.add_option("--threads", threads, "N (default: the cores)")->check(CLI::PositiveNumber);
  app.add_option("--reps", reps, "Units of work per thread in a timed run")->check(CLI::PositiveNumber);
  app.add_option("--rounds", rounds, "Paired rounds (1 thread, then N); medians are printed")->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);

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
  const Row rows[] = {{"OpenFile", &OpenOnce}, {"thumbnail", &ThumbOnce}};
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
