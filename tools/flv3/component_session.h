// The component as flv3 drives it: the module loaded by path as a host
// loads it, the reference host's classes registered, one CFLVFile3 object
// from the module's class factory, calls wrapped so their error information
// is kept.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "event_sink.h"
#include "platform/bstr.h"
#include "platform/error_info.h"
#include "platform/inproc_module.h"
#include "voziridarud3/voziridarud3.h"

namespace flv3 {

// The module file the component is loaded from: path when one was given
// (--component), else kComponentModuleFileName beside the program, else in ../lib
// relative to it.
void SetComponentModulePath(std::string path);
// The module's file name on this system (voziridarud3.dll, libvoziridarud3.so).
extern const char* const kComponentModuleFileName;
std::string ComponentModulePath();

// The component module, loaded once per process; null, with the reason on
// stderr, when it cannot be loaded.
const InprocServerExports* LoadComponentModule();

// The result of one interface call and the description of the error
// information it left on the thread (none when it left none).
struct CallResult {
  // Written out: as an aggregate the compiler clears the whole unused
  // message on every call of a copy's loop.
  CallResult() {}
  CallResult(HRESULT result, std::optional<std::string> text) : hr(result), message(std::move(text)) {}

  HRESULT hr = S_OK;
  std::optional<std::string> message;
};

// Clears the thread's error information before a call (inline: a copy
// clears it twice a tag).
inline void ClearErrorInfo() { SetErrorInfo(0, nullptr); }
// The description of the error information the call left on the thread, if any.
std::optional<std::string> TakeErrorInfo();

namespace detail {
template <typename Call>
CallResult CallClearingErrorInfo(Call&& call, bool takeAfterS_OK) {
  ClearErrorInfo();
  CallResult result;
  result.hr = call();
  if (takeAfterS_OK || result.hr != S_OK) result.message = TakeErrorInfo();
  return result;
}
}  // namespace detail

// Clears the thread's error information, makes the call, then takes the
// error information the call left, so a stale one is never reported.
template <typename Call>
CallResult CallWithErrorInfo(Call&& call) {
  return detail::CallClearingErrorInfo(std::forward<Call>(call), true);
}

// The same for a call whose error information matters only when it does not
// answer S_OK (the reads and writes of a loop over the samples): none is
// taken after S_OK, and what such a call left goes with the next call's
// clearing.
template <typename Call>
CallResult CallWithFailureInfo(Call&& call) {
  return detail::CallClearingErrorInfo(std::forward<Call>(call), false);
}

// "0x80040304".
std::string FormatHResult(HRESULT hr);
// "0x80040304 File format error." or "0x80004001 (no error information)";
// the message alone for a success code (S_FALSE).
std::string DescribeFailure(const CallResult& result);

struct OpenOutcome {
  CallResult result;
  // Wall time of the OpenFile call alone, progress events included.
  double openMs = 0.0;
  // ProcessVideoFile events received during the call.
  int progressEvents = 0;

  // Whether the call scanned the file: only a scan fires progress events. An
  // open restored from a settings text fires none.
  bool Scanned() const { return progressEvents > 0; }
};

class ComponentSession {
 public:
  // Registers the refhost classes and creates the component through the
  // module's class factory; the creation's failure otherwise (File() is then
  // null), E_FAIL when the module cannot be loaded.
  HRESULT Create();

  IFLVFile3* File() const { return file_.get(); }

  // Opens path (UTF-8) with a progress sink connected for the call;
  // onProgress may be empty. A sink that cannot be connected is reported on
  // stderr and the file is opened without it.
  OpenOutcome Open(const std::string& path, ProgressHandler onProgress);

  // Hands a settings text (made by GetSettingsXml for an earlier open) to the
  // closed component for the next Open: SetAddParam "MediaFileSettingsXML".
  CallResult SetSettingsXml(std::u16string_view text);
  // The same with a text already in a BSTR, which the call takes over.
  CallResult SetSettingsXml(CBstr text);
  // The settings text of the open file: GetAddParam "MediaFileSettingsXML";
  // text is empty when the call fails.
  CallResult GetSettingsXml(std::u16string& text);

  // Create, then Open without progress: false, with the reason on stderr,
  // when either fails.
  bool CreateAndOpen(const std::string& path);

 private:
  ComPtr<IFLVFile3> file_;
};

}  // namespace flv3
