// A one-line progress bar on stderr, redrawn in place.
#pragma once

#include <cstdio>
#include <string>

namespace flv3 {

// How a command chose to show progress.
enum class ProgressMode { kAuto, kOn, kOff };

// The mode a command's --progress / --no-progress switches ask for.
ProgressMode ProgressModeOf(bool progress, bool noProgress);

// kAuto shows the bar only when stderr is a terminal.
bool ProgressWanted(ProgressMode mode);

class ProgressBar {
 public:
  // A disabled bar ignores every call.
  ProgressBar(bool enabled, std::string label, std::FILE* out = stderr);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar();

  // Draws percent (clamped to 0..100); a repeated value draws nothing.
  void Update(int percent);
  // Ends the line if anything was drawn; later updates start a new bar.
  void Finish();

 private:
  bool enabled_;
  std::string label_;
  std::FILE* out_;
  int shown_ = -1;
};

}  // namespace flv3
