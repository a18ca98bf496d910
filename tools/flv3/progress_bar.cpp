/*
 * Redraws one line by starting each drawing with a carriage return. shown_ holds the percent last
 * drawn, or -1 while no line is open: Update uses it to skip repeats, and Finish to end a line
 * just once, so the destructor can call Finish again.
 */
#include "progress_bar.h"

#include <algorithm>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace flv3 {

namespace {

constexpr int kBarWidth = 40;

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace

ProgressMode ProgressModeOf(bool progress, bool noProgress) {
  // If both switches are set, progress wins.
  return progress ? ProgressMode::kOn : noProgress ? ProgressMode::kOff : ProgressMode::kAuto;
}

bool ProgressWanted(ProgressMode mode) {
  switch (mode) {
    case ProgressMode::kOn: return true;
    case ProgressMode::kOff: return false;
    case ProgressMode::kAuto: break;
  }
  return StderrIsTerminal();
}

ProgressBar::ProgressBar(bool enabled, std::string label, std::FILE* out)
    : enabled_(enabled), label_(std::move(label)), out_(out) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(int percent) {
  if (!enabled_) return;
  percent = std::clamp(percent, 0, 100);
  if (percent == shown_) return;
  shown_ = percent;
  // Integer division rounds down: 99 percent gives 99 * 40 / 100 = 39 marks and one dot, so only
  // 100 fills the bar.
  const int filled = percent * kBarWidth / 100;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  std::fprintf(out_, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(), percent);
  std::fflush(out_);
}

void ProgressBar::Finish() {
  if (!enabled_ || shown_ < 0) return;
  std::fputc('\n', out_);
  std::fflush(out_);
  shown_ = -1;
}

}  // namespace flv3
