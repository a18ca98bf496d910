// The component object: closed state, status, error table, lock, the
// do-nothing methods and CloseFile with nothing open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "object/flv_file3.h"
#include "platform/error_info.h"
#include "support/component_module.h"

namespace {

// A failed creation is recorded but does not stop the test, because gtest's ASSERT macros cannot
// be used in a function that returns a value.
ComPtr<IFLVFile3> NewFile() {
  ComPtr<IFLVFile3> file;
  EXPECT_EQ(CreateLinkedFLVFile3(IID_IFLVFile3, file.put_void()), S_OK);
  return file;
}

// The cast holds because CreateLinkedFLVFile3 makes a CFLVFile3. The reference is good only while
// the caller keeps file.
CFLVFile3& Impl(const ComPtr<IFLVFile3>& file) { return *static_cast<CFLVFile3*>(file.get()); }

// The results do not follow from the codes by a formula: 10 gives 0x8004030A, 11 gives 0x80040401
// and 50 goes back to 0x8004030C. Each row therefore spells out its own. hr is unsigned because
// these values have the top bit set; MakeHResult converts them for the comparison.
struct ErrorRow {
  int code;
  std::uint32_t hr;
  const char16_t* message;
};

// Every row of the table, and codes outside it.
const ErrorRow kErrorRows[] = {
    {1, 0x80040301, u"Busy error."},
    {2, 0x80040302, u"Memory error."},
    {3, 0x80040303, u"File access error."},
    {4, 0x80040304, u"File format error."},
    {5, 0x80040305, u"Video format unsupported."},
    {6, 0x80040306, u"Audio format unsupported."},
    {7, 0x80040307, u"Invalid operation."},
    {8, 0x80040308, u"Invalid argument."},
    {9, 0x80040309, u"Control not installed."},
    {10, 0x8004030A, u"Index out of range."},
    {11, 0x80040401, u"QuickTime container not correct."},
    {12, 0x80040402, u"QuickTime video description not correct."},
    {13, 0x80040403, u"QuickTime audio description not correct."},
    {14, 0x80040404, u"QuickTime audio codec not installed."},
    {15, 0x80040405, u"QuickTime video codec is not installed."},
    {16, 0x80040501, u"AVI container not correct."},
    {17, 0x80040502, u"ACM audio codec is not installed."},
    {18, 0x80040503, u"ACM video codec is not installed."},
    {20, 0x80040701, u"Output Driver error."},
    {21, 0x80040702, u"Input Driver error."},
    {22, 0x80040703, u"Mixer Driver error."},
    {23, 0x80040704, u"Aspi Driver error."},
    {24, 0x80040705, u"The stream is closed or unavailable."},
    {50, 0x8004030C, u"File Format Not Indetical"},
    {60, 0x8004030E, u"File Open is cancelled"},
    {19, 0x80040300, u"Unexpected error."},
    {25, 0x80040300, u"Unexpected error."},
    {61, 0x80040300, u"Unexpected error."},
    {-3, 0x80040300, u"Unexpected error."},
};

TEST(ErrorTable, EveryCodeGivesItsHresultAndErrorInformation) {
  COrvoATLError errors(CLSID_CFLVFile3, IID_IFLVFile3);
  for (const ErrorRow& row : kErrorRows) {
    SCOPED_TRACE(row.code);
    // Without this, a code that set no error information could pass on what the row before it
    // left.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(errors.ReportError(row.code), MakeHResult(row.hr));
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    GUID guid{};
    info->GetGUID(&guid);
    EXPECT_EQ(guid, IID_IFLVFile3);
    CBstr source, description, helpFile;
    info->GetSource(source.put());
    info->GetDescription(description.put());
    info->GetHelpFile(helpFile.put());
    // Starts at a value other than the expected 0, so the check below shows that the call wrote
    // it.
    DWORD helpContext = 99;
    info->GetHelpContext(&helpContext);
    EXPECT_EQ(source.View(), std::u16string_view(u"VoziRIDArud3.VoziRIDArud3.1"));
    EXPECT_EQ(description.View(), std::u16string_view(row.message));
    EXPECT_TRUE(helpFile.Empty());
    EXPECT_EQ(helpContext, 0u);
  }
}

// Code 0 is success, so the information set by the earlier code 7 must still be there afterwards.
TEST(ErrorTable, CodeZeroLeavesErrorInformationAlone) {
  COrvoATLError errors(CLSID_CFLVFile3, IID_IFLVFile3);
  errors.ReportError(7);
  EXPECT_EQ(errors.ReportError(0), S_OK);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  CBstr description;
  info->GetDescription(description.put());
  EXPECT_EQ(description.View(), std::u16string_view(u"Invalid operation."));
}

TEST(ComponentCore, NewObjectIsClosedAndOffersWritingFormats) {
  auto file = NewFile();
  // The odd starting values make a getter that writes nothing fail the checks. Track numbers begin
  // at -1, since 0 could be a track.
  LONG status = -5, count = -5, number = 0;
  EXPECT_EQ(file->get_Status(&status), S_OK);
  EXPECT_EQ(status, 0);
  file->get_videoTracksCount(&count);
  EXPECT_EQ(count, 0);
  file->get_audioTrackNumber(&number);
  EXPECT_EQ(number, -1);
  file->get_videoTrackNumber(&number);
  EXPECT_EQ(number, -1);
  CFLVFile3& impl = Impl(file);
  EXPECT_EQ(impl.availableVideoFourCCs,
            (std::vector<std::uint32_t>{MakeFourCC("H263"), MakeFourCC("avc1"), MakeFourCC("SCRE")}));
  EXPECT_EQ(impl.availableAudioTags, (std::vector<std::uint32_t>{1, 0x55, 0xA106}));
  EXPECT_NE(impl.mutex, nullptr);
  // The first character goes into the lowest byte: 'H' is 0x48, '2' 0x32, '6' 0x36 and '3' 0x33,
  // which read from the top give 0x33363248.
  EXPECT_EQ(MakeFourCC("H263"), 0x33363248u);
}

// No file is opened here. The fields are filled by hand on a new object, so the test shows that
// CloseFile resets them even when the status is already 0.
TEST(ComponentCore, CloseFileKeepsWhatSurvivesAndResetsTheRest) {
  auto file = NewFile();
  CFLVFile3& impl = Impl(file);
  impl.seekMode = 2;
  impl.fileName = CBstr(u"/tmp/x.flv");
  impl.settingsXml = u"<x/>";
  impl.settingsXmlGiven = true;
  impl.lastKeyFrameTime = 5.0;
  impl.videoConfig = std::vector<std::uint8_t>{1, 2};
  impl.videoStream.entries.push_back({});
  impl.videoStream.currentTime = 40;
  impl.videoStream.duration = 80;
  impl.audioStream.duration = 90;
  impl.audioStream.tracksCount = 1;
  impl.audioStream.waveFormat[0] = 7;
  file->put_videoTracksCount(1);

  EXPECT_EQ(file->CloseFile(), S_OK);
  EXPECT_EQ(impl.seekMode, 2);
  EXPECT_EQ(impl.fileName.View(), std::u16string_view(u"/tmp/x.flv"));
  // The text survives but no longer counts as given, so the two settings fields must be looked at
  // separately after a close.
  EXPECT_EQ(impl.settingsXml, u"<x/>");
  EXPECT_FALSE(impl.settingsXmlGiven);
  EXPECT_EQ(impl.lastKeyFrameTime, 0.0);
  EXPECT_FALSE(impl.videoConfig.has_value());
  EXPECT_TRUE(impl.videoStream.entries.empty());
  EXPECT_EQ(impl.audioStream.waveFormat[0], 7);  // not part of the closed state
  double t = -1;
  file->get_videoCurrentTime(&t);
  EXPECT_EQ(t, 0.0);
  file->get_videoDuration(&t);
  EXPECT_EQ(t, 0.0);
  file->get_audioDuration(&t);
  EXPECT_EQ(t, 0.0);
  LONG v = -5;
  file->get_videoTracksCount(&v);
  EXPECT_EQ(v, 0);
  file->get_audioTrackNumber(&v);
  EXPECT_EQ(v, -1);
  // A new object lists the formats it can write, but after CloseFile both lists are empty, so the
  // two closed states are not the same.
  EXPECT_TRUE(impl.availableVideoFourCCs.empty());
  EXPECT_TRUE(impl.availableAudioTags.empty());
  // Twice in a row is harmless.
  EXPECT_EQ(file->CloseFile(), S_OK);
  file->get_Status(&v);
  EXPECT_EQ(v, 0);
}

// Neither a negative count nor the number of a track that does not exist is refused; the getters
// return what was put.
TEST(ComponentCore, TrackPropertiesStoreUnchecked) {
  auto file = NewFile();
  file->put_videoTracksCount(7);
  file->put_audioTracksCount(-2);
  file->put_videoTrackNumber(3);
  file->put_audioTrackNumber(9);
  LONG v = 0;
  file->get_videoTracksCount(&v);
  EXPECT_EQ(v, 7);
  file->get_audioTracksCount(&v);
  EXPECT_EQ(v, -2);
  file->get_videoTrackNumber(&v);
  EXPECT_EQ(v, 3);
  file->get_audioTrackNumber(&v);
  EXPECT_EQ(v, 9);
}

TEST(ComponentCore, DoNothingMethods) {
  auto file = NewFile();
  // The address 0x1 is a marker that is never followed. It shows whether a call wrote to the
  // pointer: ReadData leaves it, while the three getters below replace it with null. It is set
  // again before each getter for that reason.
  IUnknown* p = reinterpret_cast<IUnknown*>(0x1);
  EXPECT_EQ(file->ReadData(&p), S_OK);
  EXPECT_EQ(p, reinterpret_cast<IUnknown*>(0x1));  // not written
  EXPECT_EQ(file->get_dataFormat(&p), S_OK);
  EXPECT_EQ(p, nullptr);
  p = reinterpret_cast<IUnknown*>(0x1);
  EXPECT_EQ(file->get_ExtraData(&p), S_OK);
  EXPECT_EQ(p, nullptr);
  p = reinterpret_cast<IUnknown*>(0x1);
  EXPECT_EQ(file->get_availableDataFormat(5, &p), S_OK);
  EXPECT_EQ(p, nullptr);
  LONG n = 9;
  EXPECT_EQ(file->get_dataTracksCount(&n), S_OK);
  EXPECT_EQ(n, 0);
  n = 9;
  EXPECT_EQ(file->get_availableDataFormatsCount(&n), S_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(file->get_dataTrackNumber(&n), S_OK);
  EXPECT_EQ(n, -1);
  double d = 3;
  EXPECT_EQ(file->get_dataCurrentTime(&d), S_OK);
  EXPECT_EQ(d, 0.0);
  d = 3;
  EXPECT_EQ(file->get_dataDuration(&d), S_OK);
  EXPECT_EQ(d, 0.0);
  VARIANT_BOOL b = VARIANT_TRUE;
  EXPECT_EQ(file->get_ExtraDataEnabled(&b), S_OK);
  EXPECT_EQ(b, VARIANT_FALSE);
  b = VARIANT_TRUE;
  // The setter accepts true, yet the getter still answers false: the value is taken without an
  // error and not kept.
  EXPECT_EQ(file->put_CompressedData(VARIANT_TRUE), S_OK);
  EXPECT_EQ(file->get_CompressedData(&b), S_OK);
  EXPECT_EQ(b, VARIANT_FALSE);
  EXPECT_EQ(file->WriteData(nullptr), S_OK);
  EXPECT_EQ(file->put_dataFormat(nullptr), S_OK);
  EXPECT_EQ(file->put_dataTracksCount(4), S_OK);
  EXPECT_EQ(file->put_dataTrackNumber(4), S_OK);
  EXPECT_EQ(file->put_ExtraData(nullptr), S_OK);
  EXPECT_EQ(file->put_ExtraDataEnabled(VARIANT_TRUE), S_OK);
  EXPECT_EQ(file->SkipData(10.0), S_OK);
}

TEST(ComponentCore, LockIsReentrantAndHoldsOffOtherThreads) {
  auto file = NewFile();
  CFLVFile3& impl = Impl(file);
  // Holds the object's lock from outside, as a long call on this thread would.
  WaitPlatformMutex(impl.mutex);
  // The owner may take it again through a method that locks.
  LONG status = -1;
  EXPECT_EQ(file->get_Status(&status), S_OK);

  std::atomic<bool> done{false};
  std::thread other([&] {
    LONG s = -1;
    file->get_Status(&s);
    done = true;
  });
  // Gives the other thread time to reach the lock. If it starts late, done is still false, so a
  // busy machine cannot make this check fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  // One release is enough only if get_Status gave back its own hold on the lock; otherwise the
  // other thread would stay blocked and join would not return.
  ReleasePlatformMutex(impl.mutex);
  other.join();
  EXPECT_TRUE(done.load());
}

// The three interfaces must come back at the same address as the object's main pointer, which
// callers may compare for identity.
TEST(ComponentCore, QueryInterfaceOrderAndIdentity) {
  auto file = NewFile();
  void* a = nullptr;
  void* b = nullptr;
  void* c = nullptr;
  ASSERT_EQ(file->QueryInterface(IID_IOrvoVideoFileTemplate, &a), S_OK);
  ASSERT_EQ(file->QueryInterface(IID_IDispatch, &b), S_OK);
  ASSERT_EQ(file->QueryInterface(IID_IUnknown, &c), S_OK);
  EXPECT_EQ(a, file.get());
  EXPECT_EQ(b, file.get());
  EXPECT_EQ(c, file.get());
  // Gives back the three references taken through the raw pointers above. The one held by file
  // remains, so the object is still there for the calls below.
  file->Release();
  file->Release();
  file->Release();
  ComPtr<IConnectionPointContainer> cpc = file.As<IConnectionPointContainer>();
  EXPECT_TRUE(cpc);
  // Starts as a non-null marker, to show that a refused request clears the output.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(file->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
}

TEST(ComponentCore, DispatchIsMinimal) {
  auto file = NewFile();
  DISPID id = 0;
  LPOLESTR name = const_cast<LPOLESTR>(AsOle(u"Status"));
  // Status is a real property, but its name is not known here; calls through IDispatch have to use
  // the numeric id.
  EXPECT_EQ(file->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), DISP_E_UNKNOWNNAME);
  DISPPARAMS empty{nullptr, nullptr, 0, 0};
  EXPECT_EQ(file->Invoke(300001, IID_NULL, 0, DISPATCH_PROPERTYGET, &empty, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  // The same id with null parameters gives a different error, so the parameters are judged before
  // the member is looked up.
  EXPECT_EQ(file->Invoke(300001, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr),
            DISP_E_BADVARTYPE);
  DISPID named = 0;
  // One named argument but none in total, a count that cannot be right, since named arguments are
  // part of the total.
  DISPPARAMS withNamed{nullptr, &named, 0, 1};
  EXPECT_EQ(file->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &withNamed, nullptr, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(file->GetTypeInfoCount(nullptr), E_POINTER);
  // The output pointer is null as well, so this also shows that a bad index is reported ahead of
  // the missing pointer.
  EXPECT_EQ(file->GetTypeInfo(1, 0, nullptr), DISP_E_BADINDEX);
}

}  // namespace
