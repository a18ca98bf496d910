/*
 * Finds and loads the component module, creates the component from it and runs its calls so that
 * each result travels with its error text. Create must succeed before the other session methods,
 * which call through file_ unchecked. Open checks the path itself, connects a progress sink and
 * times the call; the settings methods pass a text in and out as a named parameter. The module and
 * its chosen path are shared by the whole process.
 */
#include "component_session.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <utility>

#include "failure.h"
#include "file_names.h"
#include "input_check.h"
#include "platform/bstr.h"
#include "platform/error_info.h"
#include "platform/variant.h"
#include "refhost/refhost.h"

namespace flv3 {

// GetErrorInfo empties the thread's slot as it reads, so a second call finds nothing. An empty
// description still counts as a message; only missing information or a failed GetDescription gives
// none.
std::optional<std::string> TakeErrorInfo() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) == S_OK && info) {
    CBstr description;
    if (SUCCEEDED(info->GetDescription(description.put()))) return Utf16ToUtf8(description.View());
  }
  return std::nullopt;
}

std::string FormatHResult(HRESULT hr) {
  // Needs 11 characters: "0x", eight digits and the terminator. The unsigned cast fits %X, and the
  // padding turns S_FALSE into 0x00000001.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

std::string DescribeFailure(const CallResult& result) {
  // A success code such as S_FALSE ("nothing there") is no error code: the
  // reason alone says it.
  if (SUCCEEDED(result.hr)) return result.message.value_or("nothing to read");
  return FormatHResult(result.hr) + " " + result.message.value_or("(no error information)");
}

#ifdef _WIN32
const char* const kComponentModuleFileName = "voziridarud3.dll";
#else
const char* const kComponentModuleFileName = "libvoziridarud3.so";
#endif

namespace {

std::string& GivenModulePath() {
  static std::string path;
  return path;
}

}  // namespace

// Works only before the first LoadComponentModule, which keeps its first result.
void SetComponentModulePath(std::string path) { GivenModulePath() = std::move(path); }

// For /opt/flv/bin/flv3 this tries /opt/flv/bin first and then answers with /opt/flv/lib. That
// last path is not checked, so a missing module shows up as a load error naming it.
std::string ComponentModulePath() {
  if (!GivenModulePath().empty()) return GivenModulePath();
  const std::filesystem::path program = ProgramFileName();
  const std::filesystem::path beside = program.parent_path() / kComponentModuleFileName;
  std::error_code error;
  // With an error_code, exists does not throw; a path that cannot be examined counts as absent.
  if (std::filesystem::exists(beside, error)) return Utf8FromPath(beside);
  return Utf8FromPath(program.parent_path().parent_path() / "lib" / kComponentModuleFileName);
}

const InprocServerExports* LoadComponentModule() {
  // The lambda runs once, and a failure is kept too: the reason is printed a single time and later
  // calls get null without another try.
  static const std::optional<InprocServerExports> module = [] {
    const std::string path = ComponentModulePath();
    std::string error;
    auto loaded = LoadInprocServer(path, &error);
    if (!loaded) FailureLine() << "cannot load the component module " << path << ": " << error;
    return loaded;
  }();
  return module ? &*module : nullptr;
}

HRESULT ComponentSession::Create() {
  refhost::RegisterRefHostClasses();
  const InprocServerExports* module = LoadComponentModule();
  if (module == nullptr) return E_FAIL;
  return CreateInstanceFromModule(*module, CLSID_CFLVFile3, nullptr, IID_IFLVFile3, file_.put_void());
}

OpenOutcome ComponentSession::Open(const std::string& path, ProgressHandler onProgress) {
  OpenOutcome outcome;
  // The component says "File format error." for any file it cannot read;
  // the system knows better why a path is no file to open.
  if (auto refused = CheckInputFile(path)) {
    // The component was not called, so time and event count stay 0.
    outcome.result = std::move(*refused);
    return outcome;
  }
  auto sink = CProgressEventSink::Create(std::move(onProgress));
  EventConnection connection;
  const HRESULT connected = connection.Connect(file_.get(), DIID__IFLVFile3Events, sink.get());
  if (FAILED(connected)) {
    std::cerr << "flv3: cannot connect to the progress event: " << FormatHResult(connected) << '\n';
  }

  CBstr fileName(Utf8ToUtf16(path));
  std::chrono::steady_clock::duration elapsed{};
  outcome.result = CallWithErrorInfo([&] {
    // Timed inside the lambda to leave out clearing and fetching the error information.
    const auto start = std::chrono::steady_clock::now();
    const HRESULT hr = file_->OpenFile(fileName.get());
    elapsed = std::chrono::steady_clock::now() - start;
    return hr;
  });
  outcome.openMs = std::chrono::duration<double, std::milli>(elapsed).count();
  outcome.progressEvents = sink->EventCount();
  return outcome;
}

namespace {
constexpr std::u16string_view kSettingsXmlName = u"MediaFileSettingsXML";
}  // namespace

CallResult ComponentSession::SetSettingsXml(std::u16string_view text) { return SetSettingsXml(CBstr(text)); }

CallResult ComponentSession::SetSettingsXml(CBstr text) {
  // The other overload copies its text into a BSTR, and a failed allocation arrives here as null;
  // it is answered before the component is called.
  if (text.get() == nullptr) return {E_OUTOFMEMORY, std::nullopt};
  CBstr name(kSettingsXmlName);
  CVariant value;
  value.vt = VT_BSTR;
  // Detach passes ownership to the variant, so text no longer frees the string.
  value.bstrVal = text.Detach();
  return CallWithErrorInfo([&] { return file_->SetAddParam(name.get(), value); });
}

CallResult ComponentSession::GetSettingsXml(std::u16string& text) {
  text.clear();
  CBstr name(kSettingsXmlName);
  CVariant value;
  CallResult result = CallWithErrorInfo([&] { return file_->GetAddParam(name.get(), value.put()); });
  // A success with another variant type becomes a failure, so bstrVal is read only when it holds a
  // string.
  if (SUCCEEDED(result.hr) && value.vt != VT_BSTR) result.hr = E_UNEXPECTED;
  if (SUCCEEDED(result.hr)) text.assign(AsU16(value.bstrVal), SysStringLen(value.bstrVal));
  return result;
}

bool ComponentSession::CreateAndOpen(const std::string& path) {
  const HRESULT created = Create();
  if (FAILED(created)) {
    FailureLine(created) << "cannot create the component: " << FormatHResult(created);
    return false;
  }
  const OpenOutcome open = Open(path, {});
  if (FAILED(open.result.hr)) {
    FailureLine(open.result) << "cannot open " << path << ": " << DescribeFailure(open.result);
    return false;
  }
  return true;
}

}  // namespace flv3
