/*
 * Gathers the text of a failure in a temporary, prints it to stderr on destruction and keeps the
 * first one of the run for the JSON form.
 */
#include "failure.h"

#include <iostream>

#include "component_session.h"
#include "json_writer.h"

namespace flv3 {

namespace {

std::optional<ReportedFailure>& First() {
  static std::optional<ReportedFailure> first;
  return first;
}

}  // namespace

FailureLine::FailureLine(const CallResult& result) : hr_(result.hr) {}

FailureLine::~FailureLine() {
  const std::string text = text_.str();
  // With two failures both lines are printed, but the record still holds the first.
  if (!First()) First() = ReportedFailure{hr_, text};
  std::cerr << "flv3: " << text << '\n';
}

const std::optional<ReportedFailure>& FirstFailure() { return First(); }

void WriteFailureJson(std::ostream& out, int status, const std::optional<ReportedFailure>& failure) {
  JsonWriter json(out);
  json.BeginObject();
  WriteFailureFields(json, status, failure);
  json.EndObject();
  out << '\n';
}

void WriteFailureFields(JsonWriter& json, int status, const std::optional<ReportedFailure>& failure) {
  json.Key("status").Int(status);
  // Null both when there is no failure and when the failure carries no HRESULT, as with a file
  // error.
  json.IntField("hresult", failure && failure->hr ? std::optional<std::int64_t>(*failure->hr) : std::nullopt);
  json.StringField("message", failure ? std::optional<std::string>(failure->message) : std::nullopt);
}

}  // namespace flv3
