// What the process needs from the system before flv3 drives the component.
#pragma once

namespace flv3 {

// For the life of the object: the thread is in a single-threaded COM
// apartment (where a video editor keeps the component; the objects made on
// it are then called only on it) and, on Windows, stdout writes bytes as
// they are, without turning "\n" into "\r\n", so that listings are the same
// on every system.
class ProcessSetup {
 public:
  ProcessSetup();
  ProcessSetup(const ProcessSetup&) = delete;
  ProcessSetup& operator=(const ProcessSetup&) = delete;
  ~ProcessSetup();

 private:
  bool joined_ = false;
};

}  // namespace flv3
