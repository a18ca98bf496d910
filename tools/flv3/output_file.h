// Outputs that never clobber: a command writes to a temporary file in the
// target's folder and renames it into place only when everything went
// well, so a failed or interrupted run leaves an existing target untouched
// and no half-written file under its name. An output that is the input
// file itself is refused before anything is written.
#pragma once

#include <functional>
#include <string>

namespace flv3 {

// True when both paths name one existing file (the same device and inode:
// hard links and symbolic links included).
bool SameFile(const std::string& a, const std::string& b);

// Prints the refusal and returns true when output is the input file.
bool RefuseOutputOverInput(const std::string& input, const std::string& output);

class OutputFile {
 public:
  // Creates the temporary file beside target; on failure Path() is empty
  // and Error() says why. A target that exists and is no regular file (a
  // device, a pipe) is written directly: renaming over it would replace it.
  explicit OutputFile(const std::string& target);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~OutputFile();

  // Where to write now; empty when no file could be prepared.
  const std::string& Path() const { return path_; }
  const std::string& Target() const { return target_; }
  const std::string& Error() const { return error_; }
  // Renames the written file to the target; false with Error() set.
  bool Commit();

 private:
  std::string target_;
  std::string destination_;  // the target with symbolic links resolved
  std::string path_;
  std::string error_;
  bool temporary_ = false;
  bool committed_ = false;
};

// message, followed by the system's reason when the failed call left one in
// errno (cleared before the call).
std::string WithSystemReason(std::string message);

// "cannot write TARGET" with the system's reason. Messages name the target
// the user gave, never the temporary file.
std::string CannotWrite(const std::string& target);

// Writes target through an OutputFile: write receives the path to write to
// and returns false with a reason in error; the target is put in place only
// when it returned true.
bool WriteOutput(const std::string& target, std::string& error,
                 const std::function<bool(const std::string& path, std::string& error)>& write);

}  // namespace flv3
