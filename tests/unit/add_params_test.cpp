// The additional parameters: which name does what in which status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index_sample.h"
#include "object/flv_file3.h"
#include "platform/error_info.h"
#include "platform/variant.h"
#include "settings/settings_xml.h"
#include "support/com_helpers.h"
#include "support/component_module.h"

namespace {

// Code 7 of the component's error table, the row whose text is "Invalid operation."
constexpr HRESULT kInvalidOperation = MakeHResult(0x80040307u);

// An audio codec that records each SetParameter and answers as told.
class ScriptedAudioCodec final : public CTestDispatch<IHostAudioCodec> {
 public:
  // Held through the component only: no reference of the test's own.
  ScriptedAudioCodec() : CTestDispatch(0) {}
  // The value is a plain copy of the VARIANT, so a string in it is still the caller's pointer and
  // is not freed here. nameIsNull tells a null name from an empty one, since both leave name
  // empty.
  struct Call {
    std::u16string name;
    bool nameIsNull;
    VARIANT value;
  };

  // Three interface ids get the same pointer and a new reference; for other ids the output is
  // cleared before the refusal.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IHostAudioCodec) return E_NOINTERFACE;
    *ppv = static_cast<IHostAudioCodec*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetWorkParameter(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Convert(IUnknown*, IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPcmFormat(LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTargetFormat(IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetParameter(BSTR name, VARIANT value) override {
    // The length comes from the BSTR itself, so a name with a zero character inside is recorded
    // whole.
    calls.push_back({name ? std::u16string(AsU16(name), SysStringLen(name)) : std::u16string(), name == nullptr, value});
    return answer;
  }

  // Failure is the default, so a test that expects S_OK from SetAddParam also shows that the
  // codec's answer is not passed on.
  HRESULT answer = E_FAIL;
  std::vector<Call> calls;
};

// A component object whose state the tests set directly, which puts it in the reading or writing
// status without a real file.
struct Object {
  Object() { EXPECT_EQ(CreateLinkedFLVFile3(IID_IFLVFile3, file.put_void()), S_OK); }
  ~Object() {
    // Back to a plain closed object before the final release closes it.
    State().status = 0;
    // The scripted codec is a local of the test, declared before the Object that refers to it.
    // Dropping the reference here lets its count return to 0 while it still exists.
    State().audioStream.codec.Reset();
  }
  CFLVFileState& State() { return static_cast<CFLVFile3*>(file.get())->State(); }
  CFLVFile3& Impl() { return *static_cast<CFLVFile3*>(file.get()); }
  HRESULT Set(const char16_t* name, const VARIANT& value) {
    CBstr n(name);
    return file->SetAddParam(n.get(), value);
  }
  HRESULT Get(const char16_t* name, VARIANT* value) {
    CBstr n(name);
    return file->GetAddParam(n.get(), value);
  }
  ComPtr<IFLVFile3> file;
};

// An empty text when no error information is waiting, so a comparison with the expected message
// fails without following a null pointer.
std::u16string LastErrorDescription() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return {};
  CBstr description;
  info->GetDescription(description.put());
  return std::u16string(description.View());
}

// Borrows the string without copying it, and nothing clears the result, so the owner of text must
// outlive the VARIANT. A null text gives a VT_BSTR with a null pointer.
VARIANT BstrValue(BSTR text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = text;
  return v;
}

TEST(SetAddParam, SettingsXmlIsKeptOnlyOnAClosedObject) {
  CBstr text(u"<MediaFileSettingsXML/>");
  // Status 1 is open for reading and 2 is open for writing. Each gets a new object, so nothing
  // kept by one carries over to the next.
  for (const std::int32_t status : {1, 2}) {
    SCOPED_TRACE(status);
    Object o;
    o.State().status = status;
    // Clears what an earlier call left, so the description read below can only come from this Set.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(o.Set(u"MediaFileSettingsXML", BstrValue(text.get())), kInvalidOperation);
    EXPECT_EQ(LastErrorDescription(), u"Invalid operation.");
    EXPECT_TRUE(o.State().settingsXml.empty());
    EXPECT_FALSE(o.State().settingsXmlGiven);
  }
  Object o;
  EXPECT_EQ(o.Set(u"MediaFileSettingsXML", BstrValue(text.get())), S_OK);
  EXPECT_EQ(o.State().settingsXml, text.View());
  EXPECT_TRUE(o.State().settingsXmlGiven);
  // A null string is the empty text.
  EXPECT_EQ(o.Set(u"MediaFileSettingsXML", BstrValue(nullptr)), S_OK);
  // The empty text still counts as given, so the flag, not the text's length, tells whether
  // settings were passed.
  EXPECT_TRUE(o.State().settingsXml.empty());
  EXPECT_TRUE(o.State().settingsXmlGiven);
}

TEST(SetAddParam, SettingsXmlMustBeExactlyAString) {
  CBstr text(u"x");
  BSTR byRef = text.get();
  // The cases are an empty VARIANT, a number, a string by reference and a 64-bit number. The
  // reference points at a real string, so it is refused for its type and not for its content.
  VARIANT values[4];
  for (VARIANT& v : values) VariantInit(&v);
  values[1].vt = VT_I4;
  values[1].lVal = 7;
  values[2].vt = VT_BSTR | VT_BYREF;
  values[2].pbstrVal = &byRef;
  values[3].vt = VT_UI8;
  for (const VARIANT& value : values) {
    SCOPED_TRACE(value.vt);
    Object o;
    EXPECT_EQ(o.Set(u"MediaFileSettingsXML", value), E_INVALIDARG);
    EXPECT_FALSE(o.State().settingsXmlGiven);
    EXPECT_TRUE(o.State().settingsXml.empty());
  }
}

TEST(SetAddParam, OtherNamesAreIgnored) {
  CBstr text(u"<x/>");
  // The names differ from the accepted one by case, a trailing space or a missing end; FileSize
  // can be read but not set. Status 0 matters most below, because there the exact name would have
  // stored the text.
  for (const char16_t* name : {u"mediafilesettingsxml", u"MediaFileSettingsXML ", u"MediaFileSettings", u"FileSize",
                               u"", static_cast<const char16_t*>(nullptr)}) {
    SCOPED_TRACE(name ? Utf16ToUtf8(name) : "null");
    for (const std::int32_t status : {0, 1, 2}) {
      Object o;
      o.State().status = status;
      EXPECT_EQ(o.Set(name, BstrValue(text.get())), S_OK);
      EXPECT_FALSE(o.State().settingsXmlGiven);
      EXPECT_TRUE(o.State().settingsXml.empty());
    }
  }
}

TEST(GetAddParam, AnswersByStatusAndName) {
  struct Row {
    std::int32_t status;
    const char16_t* name;
    HRESULT hr;
  };
  // A closed object refuses each name here. While reading, FileSize and unknown names are refused;
  // while writing, each name here succeeds, even a null one.
  const Row rows[] = {
      {0, u"MediaFileSettingsXML", kInvalidOperation}, {0, u"FileSize", kInvalidOperation},
      {0, u"Other", kInvalidOperation},                {0, nullptr, kInvalidOperation},
      {1, u"FileSize", kInvalidOperation},             {1, u"mediafilesettingsxml", kInvalidOperation},
      {1, u"Other", kInvalidOperation},                {2, u"MediaFileSettingsXML", S_OK},
      {2, u"filesize", S_OK},                          {2, u"Other", S_OK},
      {2, nullptr, S_OK},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.status) + " " + (row.name ? Utf16ToUtf8(row.name) : "null"));
    Object o;
    o.State().status = row.status;
    CVariant value;
    EXPECT_EQ(o.Get(row.name, &value), row.hr);
    // The value stays empty in the successful rows too: success while writing does not mean that
    // something was filled in.
    EXPECT_EQ(value.vt, VT_EMPTY);
    if (row.hr == kInvalidOperation) {
      EXPECT_EQ(LastErrorDescription(), u"Invalid operation.");
    }
  }
  // While writing, the value of an unknown name is left exactly as passed.
  Object o;
  o.State().status = 2;
  CVariant value;
  value.vt = VT_I4;
  value.lVal = 42;
  EXPECT_EQ(o.Get(u"Other", &value), S_OK);
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.lVal, 42);
  // The object is still in status 2, where a null name alone succeeds, so E_POINTER comes from the
  // null value pointer.
  EXPECT_EQ(o.file->GetAddParam(nullptr, nullptr), E_POINTER);
}

// The audio count is 2 to the power 32, so the sum, 4294968344, needs the 64-bit type; cut to 32
// bits it would read 1048.
TEST(GetAddParam, FileSizeWhileWritingIsTheSumOfBothStreams) {
  Object o;
  o.State().status = 2;
  o.State().videoStream.totalBytes = 1004 + 44;
  o.State().audioStream.totalBytes = 0x100000000ULL;
  CVariant value;
  EXPECT_EQ(o.Get(u"FileSize", &value), S_OK);
  EXPECT_EQ(value.vt, VT_UI8);
  EXPECT_EQ(value.ullVal, 0x100000000ULL + 1048);
}

TEST(GetAddParam, ScanRepairsOfAFileOpenForReading) {
  struct Row {
    const char16_t* name;
    VARTYPE vt;
    std::uint64_t value;
  };
  const Row rows[] = {{u"ScanTimestampResets", VT_UI4, 3}, {u"ScanResyncs", VT_UI4, 2},
                      {u"ScanSkippedBytes", VT_UI8, 0x100000005ULL}};
  for (const Row& row : rows) {
    SCOPED_TRACE(Utf16ToUtf8(row.name));
    Object o;
    // The three values stand in the order of the rows above. The last one is wider than 32 bits
    // and would shrink to 5 if it were narrowed on the way.
    o.State().scanRepairs = {3, 2, 0x100000005ULL};
    o.State().status = 1;
    CVariant value;
    ASSERT_EQ(o.Get(row.name, &value), S_OK);
    ASSERT_EQ(value.vt, row.vt);
    EXPECT_EQ(row.vt == VT_UI8 ? value.ullVal : value.ulVal, row.value);
    // Only for a file open for reading.
    for (std::int32_t status : {0, 2}) {
      o.State().status = status;
      CVariant other;
      // The result is not checked, only that nothing is written; the change of status alone
      // withholds a value that was given a moment before.
      o.Get(row.name, &other);
      EXPECT_EQ(other.vt, VT_EMPTY) << status;
    }
  }
}

TEST(GetAddParam, SettingsXmlOfAFileOpenForReading) {
  Object o;
  FillSampleState(o.State(), 10, 10);
  o.State().status = 1;
  o.State().fileName = CBstr(std::u16string_view(u"/x/clip.flv"));
  CVariant value;
  ASSERT_EQ(o.Get(u"MediaFileSettingsXML", &value), S_OK);
  ASSERT_EQ(value.vt, VT_BSTR);
  std::u16string expected;
  // The expected text comes from the same object, so this checks that GetAddParam hands it over
  // whole; its content is checked by the restore below.
  ASSERT_EQ(o.Impl().MakeSettingsXml(expected), S_OK);
  EXPECT_EQ(std::u16string_view(AsU16(value.bstrVal), SysStringLen(value.bstrVal)), expected);

  // The host's cycle: the text handed to a closed object restores its index.
  Object reopened;
  EXPECT_EQ(reopened.Set(u"MediaFileSettingsXML", value), S_OK);
  ASSERT_TRUE(reopened.State().settingsXmlGiven);
  // The reopened object has only stored the text so far, so the test restores it into a separate
  // state and compares that with the first object's.
  CFLVFileState restored;
  ASSERT_TRUE(RestoreFromSettingsXml(restored, reopened.State().settingsXml));
  ExpectArchivedFieldsEqual(o.State(), restored);
}

TEST(SetAddParam, AudioCompressReachesTheCodecWhileWritingWithAudio) {
  ScriptedAudioCodec codec;
  CBstr text(u"high");
  const VARIANT given = BstrValue(text.get());
  struct Row {
    const char16_t* name;
    const char16_t* forwarded;
  };
  // What follows the first "AudioCompress::" is forwarded as it stands, even when it is empty or
  // holds another "::". A null forwarded marks names that must not reach the codec, though Set
  // still answers S_OK.
  const Row rows[] = {{u"AudioCompress::Quality", u"Quality"},
                      {u"AudioCompress::", u""},
                      {u"AudioCompress::a::b", u"a::b"},
                      {u"audiocompress::Quality", nullptr},
                      {u"xAudioCompress::Quality", nullptr},
                      {u"AudioCompress:Quality", nullptr},
                      {u"AudioCompress", nullptr}};
  for (const Row& row : rows) {
    SCOPED_TRACE(Utf16ToUtf8(row.name));
    Object o;
    o.State().status = 2;
    o.State().audioStream.tracksCount = 1;
    o.State().audioStream.codec = ComPtr<IHostAudioCodec>(&codec);
    codec.calls.clear();
    EXPECT_EQ(o.Set(row.name, given), S_OK);
    if (row.forwarded == nullptr) {
      EXPECT_TRUE(codec.calls.empty());
      continue;
    }
    ASSERT_EQ(codec.calls.size(), 1u);
    EXPECT_EQ(codec.calls[0].name, row.forwarded);
    EXPECT_FALSE(codec.calls[0].nameIsNull);
    // The value as the host gave it: the same string, not a copy.
    EXPECT_EQ(codec.calls[0].value.vt, VT_BSTR);
    EXPECT_EQ(codec.calls[0].value.bstrVal, text.get());
    // The one reference is the state's own, so the call neither kept nor dropped one.
    EXPECT_EQ(codec.refs, 1u);
  }
  EXPECT_EQ(codec.refs, 0u);
}

TEST(SetAddParam, AudioCompressIsIgnoredWithoutWritingAudio) {
  ScriptedAudioCodec codec;
  CVariant given;
  given.vt = VT_I4;
  given.lVal = 5;
  struct Row {
    const char* name;
    std::int32_t status;
    std::int32_t tracksCount;
    bool withCodec;
  };
  // Each row breaks one of the conditions for forwarding and keeps the others. In the last row
  // there is no codec to record anything, so what counts is that the call still succeeds.
  const Row rows[] = {{"closed", 0, 1, true},
                      {"reading", 1, 1, true},
                      {"no audio track", 2, 0, true},
                      {"no codec", 2, 1, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Object o;
    o.State().status = row.status;
    o.State().audioStream.tracksCount = row.tracksCount;
    if (row.withCodec) o.State().audioStream.codec = ComPtr<IHostAudioCodec>(&codec);
    EXPECT_EQ(o.Set(u"AudioCompress::Quality", given), S_OK);
    EXPECT_TRUE(codec.calls.empty());
  }
  // Whatever the codec answers, the call succeeds.
  Object o;
  o.State().status = 2;
  o.State().audioStream.tracksCount = 1;
  o.State().audioStream.codec = ComPtr<IHostAudioCodec>(&codec);
  codec.answer = E_INVALIDARG;
  EXPECT_EQ(o.Set(u"AudioCompress::Quality", given), S_OK);
  ASSERT_EQ(codec.calls.size(), 1u);
  EXPECT_EQ(codec.calls[0].value.vt, VT_I4);
  EXPECT_EQ(codec.calls[0].value.lVal, 5);
}

}  // namespace
