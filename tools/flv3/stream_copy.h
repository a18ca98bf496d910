// Copying the streams of one component object (open for reading) into
// another (created for writing), as remux and transcode do: samples are
// pulled from two sources, handed to the writer interleaved by time, and
// counted.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "component_session.h"
#include "json_writer.h"
#include "output_file.h"
#include "voziridarud3/voziridarud3.h"

namespace flv3 {

// One sample to write: a host video frame or audio buffer and its time (ms)
// on the source's time line.
struct CopyItem {
  ComPtr<IUnknown> sample;
  double time = 0.0;
};

// One stream's samples, pulled one at a time.
class CopySource {
 public:
  // The next sample into item (which it replaces); false at the stream's
  // end, and when a read failed: failure is then set and ends the copy.
  virtual bool Next(CopyItem& item, std::optional<CallResult>& failure) = 0;

 protected:
  ~CopySource() = default;
};

struct CopyStats {
  long videoFrames = 0;
  long audioBuffers = 0;
  // S_FALSE answers of WriteAudio: buffers the encoder held back.
  long audioHeldBack = 0;
  double videoDurationMs = 0.0;  // the writer's videoDuration before the close
  double audioDurationMs = 0.0;
};

struct CopyOutcome {
  CopyStats stats;
  // The first failure, with what failed ("ReadVideo", "WriteAudio" ...).
  std::optional<std::string> failedCall;
  CallResult failure;
};

// How the written times relate to the source's.
enum class CopyTimes {
  kFromZero,     // each written stream starts at 0 (what an encoder is fed)
  kAsInTheSource,  // each stream's first tag keeps its source time (stream copy)
};

// Writes every sample of both sources (null: a stream not copied) into
// writer, earlier times first (video first at equal times). progress, when
// given, receives the time reached (ms). The writer is not closed.
CopyOutcome CopyStreams(IFLVFile3& writer, CopySource* video, CopySource* audio,
                        const std::function<void(double)>& progress, CopyTimes times = CopyTimes::kFromZero);

// The two objects of a copy: the writer created, the reader opened on
// input; false, with the failure reported, when either fails.
bool OpenCopy(const std::string& input, ComponentSession& reading, ComponentSession& writing);

// Creates path (UTF-8) on writer; a failure when the component did not
// reach the writing status.
CallResult CreateOutput(IFLVFile3& writer, const std::string& path);

// Creates output's temporary file (for target, as the user named it) on
// writer; false, with the failure reported, when either step fails.
bool StartOutput(IFLVFile3& writer, const std::string& target, const OutputFile& output);

// The longer of the reader's stream durations (ms): where a copy's progress
// ends.
double CopyLength(IFLVFile3& reader);

// The summary both commands print: JSON (one object) or readable lines.
struct CopySummary {
  const char* command = "";
  std::string input;
  std::string output;
  CopyStats stats;
  long long bytes = 0;  // of the output file after the close; 0 for a device or pipe
  double ms = 0.0;      // wall time of the whole copy, close included
};
void PrintCopySummary(const CopySummary& summary, bool json);

// The size of a regular file in bytes; 0 for anything else or when it
// cannot be read.
long long FileBytes(const std::string& path);

// Closes writer, then reader; a failed close is the copy's failure unless
// an earlier call failed.
void CloseCopy(IFLVFile3& writer, IFLVFile3& reader, CopyOutcome& copied);

// Ends a copy begun at began: reports its failed call (exit status 1, the
// output left unwritten) or puts the output in place and prints the
// summary of the written file (exit status 0).
int ReportCopy(const char* command, const std::string& input, OutputFile& output, const CopyOutcome& copied,
               std::chrono::steady_clock::time_point began, bool json);

}  // namespace flv3
