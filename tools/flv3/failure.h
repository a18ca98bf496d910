// How flv3 reports a failure: one line "flv3: ..." on stderr, and the first
// failure of the run kept, so that a command given --json can also print it
// on stdout as {"status", "hresult", "message"}.
#pragma once

#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "voziridarud3/voziridarud3.h"

namespace flv3 {

struct CallResult;

// One failure line, written when the object goes out of scope:
//   FailureLine(result) << "cannot open " << path << ": " << DescribeFailure(result);
class FailureLine {
 public:
  FailureLine() = default;
  // The line is about this HRESULT (the JSON object's "hresult").
  explicit FailureLine(HRESULT hr) : hr_(hr) {}
  explicit FailureLine(const CallResult& result);
  FailureLine(const FailureLine&) = delete;
  FailureLine& operator=(const FailureLine&) = delete;
  ~FailureLine();

  template <typename T>
  FailureLine& operator<<(const T& value) {
    text_ << value;
    return *this;
  }

 private:
  std::optional<HRESULT> hr_;
  std::ostringstream text_;
};

struct ReportedFailure {
  std::optional<HRESULT> hr;
  std::string message;
};

// The first failure reported in this run; nothing when there was none.
const std::optional<ReportedFailure>& FirstFailure();

class JsonWriter;

// {"status": status, "hresult": int|null, "message": str|null} and a newline.
void WriteFailureJson(std::ostream& out, int status, const std::optional<ReportedFailure>& failure);
// The same three fields inside an object being written: a command that has
// printed its result and then fails says so in that result.
void WriteFailureFields(JsonWriter& json, int status, const std::optional<ReportedFailure>& failure);

}  // namespace flv3
