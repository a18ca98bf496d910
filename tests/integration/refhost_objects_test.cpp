// The reference host's media objects: interfaces, reference counts, Clone,
// configuration bytes, picture layout and crop, sample buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "failing_allocator.h"
#include "platform/apartment.h"
#include "platform/class_table.h"
#include "platform/variant.h"
#include "refhost/com_object.h"
#include "refhost/inspect.h"
#include "refhost/media_objects.h"
#include "refhost/refhost.h"
#include "support/com_helpers.h"

namespace {

using refhost::Inspect;
using refhost::Property;

// One class of the reference host and what it must say to each interface id. Both lists are used
// twice, on a living object through QueryInterface and on a fresh one through CoCreateInstance, so
// a change to a class's interfaces needs its row changed too.
struct ClassRow {
  const char* name;
  const CLSID* clsid;
  // Ids that must give S_OK and one counted reference, whether asked of an object or named at
  // creation.
  std::vector<const IID*> answers;
  // Ids that must give E_NOINTERFACE and a nulled out pointer. These are near relatives, such as
  // the AAC and MP3 formats refusing each other's interface, where a class answering too much
  // would otherwise go unseen.
  std::vector<const IID*> refuses;
};

// IDispatch stands in the sample rows alone, yet the test below asks it of the format classes as
// well. A missing id in a row is therefore not a statement that the class refuses it; that takes
// an entry in the second list.
const ClassRow kClasses[] = {
    {"CompressedFrame",
     &CLSID_HostCompressedFrame,
     {&IID_IHostSample, &IID_IHostVideoFrame, &IID_IHostCompressedFrame, &IID_IHostCompositionOffset, &IID_IDispatch},
     {&IID_IHostPictureFrame, &IID_IHostAudioBuffer, &IID_IHostVideoFormat}},
    {"PictureFrame",
     &CLSID_HostPictureFrame,
     {&IID_IHostSample, &IID_IHostVideoFrame, &IID_IHostPictureFrame, &IID_IDispatch},
     {&IID_IHostCompressedFrame, &IID_IHostAudioBuffer, &IID_IHostCompositionOffset}},
    {"AudioBuffer",
     &CLSID_HostAudioBuffer,
     {&IID_IHostSample, &IID_IHostAudioBuffer, &IID_IDispatch},
     {&IID_IHostVideoFrame, &IID_IHostCompressedFrame, &IID_IHostPictureFrame, &IID_IHostCompositionOffset}},
    {"VideoFormat",
     &CLSID_HostVideoFormat,
     {&IID_IHostVideoFormat, &IID_IHostVideoFormatEx, &IID_IHostVideoFormatConfig},
     {&IID_IHostAudioFormat, &IID_IHostSample}},
    {"AvcVideoFormat",
     &CLSID_HostAvcVideoFormat,
     {&IID_IHostVideoFormat, &IID_IHostVideoFormatEx, &IID_IHostVideoFormatConfig},
     {&IID_IHostAudioFormat}},
    {"PcmAudioFormat",
     &CLSID_HostPcmAudioFormat,
     {&IID_IHostAudioFormat},
     {&IID_IHostAacAudioFormat, &IID_IHostMp3AudioFormat, &IID_IHostVideoFormat}},
    {"AacAudioFormat",
     &CLSID_HostAacAudioFormat,
     {&IID_IHostAudioFormat, &IID_IHostAacAudioFormat},
     {&IID_IHostMp3AudioFormat}},
    {"Mp3AudioFormat",
     &CLSID_HostMp3AudioFormat,
     {&IID_IHostAudioFormat, &IID_IHostMp3AudioFormat},
     {&IID_IHostAacAudioFormat}},
};

// Turns each test into a leak check: the number of live objects is noted before the body and must
// be the same after it. A test has to drop its references before TearDown, which locals do on
// leaving the body.
class RefHostObjects : public ::testing::Test {
 protected:
  // Registration comes first because Make goes through CoCreateInstance. The count is stored as a
  // baseline instead of being taken as zero, so objects living outside the test do not disturb the
  // comparison.
  void SetUp() override {
    refhost::RegisterRefHostClasses();
    live_ = refhost::LiveObjectCount();
  }
  // Every object a test made is gone again.
  void TearDown() override { EXPECT_EQ(refhost::LiveObjectCount(), live_); }

  template <typename I>
  static ComPtr<I> Make(const CLSID& clsid) {
    ComPtr<I> out;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<I>(), out.put_void()), S_OK);
    return out;
  }

  // Live objects before the test body ran. Thread tests add their own objects to it, as in live_ +
  // kObjects.
  long live_ = 0;
};

// Walks the table and follows the reference count by hand through every step. The object is held
// once by the local pointer, so each block must bring the count back to 1 before the next one
// starts, or later expectations of 2 would fail for the wrong reason.
TEST_F(RefHostObjects, EveryClassAnswersItsInterfacesWithExactCounts) {
  for (const ClassRow& row : kClasses) {
    SCOPED_TRACE(row.name);
    ComPtr<IUnknown> object = Make<IUnknown>(*row.clsid);
    ASSERT_TRUE(object);
    EXPECT_EQ(RefCount(object.get()), 1u);
    EXPECT_EQ(refhost::ClassIdOf(object.get()), *row.clsid);

    // The raw pointer owns the reference QueryInterface gave, so the shared count reads 2 here:
    // one for object, one for raw. The ASSERT keeps a failed query from being used as a pointer.
    for (const IID* iid : row.answers) {
      void* raw = nullptr;
      ASSERT_EQ(object->QueryInterface(*iid, &raw), S_OK);
      auto* asked = static_cast<IUnknown*>(raw);
      EXPECT_EQ(RefCount(object.get()), 2u);
      // The identity does not depend on the interface asked through.
      ComPtr<IUnknown> identity;
      ASSERT_EQ(asked->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
      EXPECT_EQ(identity.get(), object.get());
      // Order matters for the number below: with identity held the count is 3, this brings it to
      // 2, and the Release then reports 1.
      identity.Reset();
      EXPECT_EQ(asked->Release(), 1u);
    }
    for (const IID* iid : row.refuses) {
      // Starts as a non-null value so that the null found afterwards must have been written by the
      // failing call.
      void* raw = reinterpret_cast<void*>(1);
      EXPECT_EQ(object->QueryInterface(*iid, &raw), E_NOINTERFACE);
      EXPECT_EQ(raw, nullptr);
    }
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    // Created straight as each interface: one reference, to the same
    // identity's class; an interface the class lacks creates nothing (the
    // live count at the end tells).
    for (const IID* iid : row.answers) {
      void* raw = nullptr;
      ASSERT_EQ(CoCreateInstance(*row.clsid, nullptr, CLSCTX_INPROC_SERVER, *iid, &raw), S_OK);
      // Attach takes over the reference that creation returned without adding one. Wrapping the
      // pointer in a way that adds a reference would make the count 2 and leave one behind at the
      // end.
      ComPtr<IUnknown> created = ComPtr<IUnknown>::Attach(static_cast<IUnknown*>(raw));
      EXPECT_EQ(RefCount(created.get()), 1u);
      EXPECT_EQ(refhost::ClassIdOf(created.get()), *row.clsid);
    }
    for (const IID* iid : row.refuses) {
      void* raw = reinterpret_cast<void*>(1);
      EXPECT_EQ(CoCreateInstance(*row.clsid, nullptr, CLSCTX_INPROC_SERVER, *iid, &raw), E_NOINTERFACE);
      EXPECT_EQ(raw, nullptr);
    }
    EXPECT_EQ(CoCreateInstance(*row.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);

    // The inspection interface shares the object's count and identity: holding it gives 2, and
    // asking it for IUnknown leads back to the same pointer. Both are dropped here so that the
    // check for 1 further down holds.
    ComPtr<IRefHostInspect> inspect = object.As<IRefHostInspect>();
    ASSERT_TRUE(inspect);
    EXPECT_EQ(RefCount(object.get()), 2u);
    ComPtr<IUnknown> back = inspect.As<IUnknown>();
    EXPECT_EQ(back.get(), object.get());
    back.Reset();
    inspect.Reset();

    ComPtr<IDispatch> dispatch = object.As<IDispatch>();
    ASSERT_TRUE(dispatch);
    // Preset to a value other than 0, so the zero below proves the call wrote it. Zero type infos
    // also fits GetTypeInfo answering E_NOTIMPL.
    UINT count = 7;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    ITypeInfo* info = nullptr;
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, &info), E_NOTIMPL);
    // A real property name is used on purpose: the object has a Size in its vtable interfaces, but
    // no name is resolved through IDispatch. Callers have to use the typed interfaces.
    char16_t name[] = u"Size";
    LPOLESTR names[] = {AsOle(name)};
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
    dispatch.Reset();

    // Sums up the blocks above: whatever was asked, created or refused, the local pointer is again
    // the sole holder.
    EXPECT_EQ(RefCount(object.get()), 1u);

    // Any living object will do as the outer one. IID_IUnknown is requested because COM allows no
    // other interface when aggregating, so the refusal is about aggregation itself and not about
    // the interface.
    ComPtr<IUnknown> outer = Make<IUnknown>(CLSID_HostAudioBuffer);
    ComPtr<IUnknown> aggregated;
    EXPECT_EQ(CoCreateInstance(*row.clsid, outer.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, aggregated.put_void()),
              CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(aggregated);
  }
}

// Separates three answers of GetProperty: S_OK for a value that was put, S_FALSE with 0 for a
// property the class has but nobody put, and E_INVALIDARG for one it does not have. The Inspect
// helper shows an unput property as nullopt, which keeps it apart from a stored 0.
TEST_F(RefHostObjects, InspectReportsPutValuesAndRefusesForeignProperties) {
  auto pcm = Make<IHostAudioFormat>(CLSID_HostPcmAudioFormat);
  ComPtr<IRefHostInspect> inspect = pcm.As<IRefHostInspect>();
  // Not 0, so the 0 that comes with S_FALSE is seen to be written by the call.
  LONG value = 5;
  EXPECT_EQ(inspect->GetProperty(Property::BlockAlign, &value), S_FALSE);
  EXPECT_EQ(value, 0);
  pcm->put_BlockAlign(4);
  EXPECT_EQ(inspect->GetProperty(Property::BlockAlign, &value), S_OK);
  EXPECT_EQ(value, 4);
  EXPECT_EQ(inspect->GetProperty(Property::AacProfile, &value), E_INVALIDARG);
  EXPECT_EQ(inspect->GetProperty(Property::FourCC, &value), E_INVALIDARG);
  // Count and -1 lie just outside the two ends of the enumeration, so the range check is tried on
  // both sides.
  EXPECT_EQ(inspect->GetProperty(Property::Count, &value), E_INVALIDARG);
  EXPECT_EQ(inspect->GetProperty(static_cast<Property>(-1), &value), E_INVALIDARG);
  EXPECT_EQ(inspect->GetProperty(Property::BlockAlign, nullptr), E_POINTER);

  auto frame = Make<IHostCompressedFrame>(CLSID_HostCompressedFrame);
  EXPECT_EQ(Inspect(frame.get(), Property::Kind), 202);
  EXPECT_EQ(Inspect(frame.get(), Property::FourCC), std::nullopt);
  EXPECT_EQ(Inspect(frame.get(), Property::Discontinuity), std::nullopt);
  // The code is stored lowest byte first: 0x41, 0x56, 0x43, 0x31 are the letters A, V, C, 1.
  frame->put_FourCC(0x31435641);  // "AVC1"
  frame->put_Discontinuity(VARIANT_TRUE);
  EXPECT_EQ(Inspect(frame.get(), Property::FourCC), 0x31435641);
  // VARIANT_TRUE is -1, not 1, and inspection hands out the stored number unchanged.
  EXPECT_EQ(Inspect(frame.get(), Property::Discontinuity), -1);
  // Starts true so that the false is known to come from the call: a frame whose flag was never put
  // is not a key frame. The flag is then put to 1 and back to 0 to show that the answer follows
  // the current value.
  VARIANT_BOOL key = VARIANT_TRUE;
  EXPECT_EQ(frame->get_IsKeyFrame(&key), S_OK);
  EXPECT_EQ(key, VARIANT_FALSE);
  frame->put_KeyFrameFlag(1);
  EXPECT_EQ(Inspect(frame.get(), Property::KeyFrameFlag), 1);
  frame->get_IsKeyFrame(&key);
  EXPECT_EQ(key, VARIANT_TRUE);
  frame->put_KeyFrameFlag(0);
  frame->get_IsKeyFrame(&key);
  EXPECT_EQ(key, VARIANT_FALSE);

  struct KindRow {
    const CLSID* clsid;
    LONG kind;
  } kinds[] = {{&CLSID_HostCompressedFrame, 202},
               {&CLSID_HostPictureFrame, refhost::kKindPicture},
               {&CLSID_HostAudioBuffer, refhost::kKindAudio}};
  // Kind is set by the class from the start; no put comes before these reads.
  for (const KindRow& row : kinds) {
    auto sample = Make<IHostSample>(*row.clsid);
    LONG kind = 0;
    EXPECT_EQ(sample->get_Kind(&kind), S_OK);
    EXPECT_EQ(kind, row.kind);
  }
  // A null object is accepted by the helper and reads like a property without a value.
  EXPECT_EQ(Inspect(nullptr, Property::Kind), std::nullopt);
}

// A failed allocation inside a format's method is its result, never an
// exception: for every allocation that may fail, storing and cloning the
// configuration bytes fail with E_OUTOFMEMORY or succeed, and leave no object.
TEST_F(RefHostObjects, VideoFormatAllocationFailuresAreResults) {
  // Finds each failing allocation by trial: n goes up by one per pass until the call succeeds. If
  // a call failed for n = 0 and n = 1 and went through for n = 2, failures would end at 2.
  auto format = Make<IHostVideoFormatEx>(CLSID_HostAvcVideoFormat);
  auto config = format.As<IHostVideoFormatConfig>();
  const std::vector<BYTE> bytes(64, 7);
  CSafeArray array(MakeByteArray(bytes.data(), static_cast<ULONG>(bytes.size())));
  // SetConfigBytes runs first and ends in success, so the format holds the 64 bytes when its turn
  // to be cloned comes and Clone has them to copy as well.
  for (const bool clone : {false, true}) {
    // Set to the failure code just to enter the loop. The limit of 20 ends the loop if the call
    // keeps failing; the S_OK check after it then reports that.
    HRESULT hr = E_OUTOFMEMORY;
    long failures = 0;
    for (long n = 0; hr == E_OUTOFMEMORY && n < 20; ++n) {
      ComPtr<IUnknown> copy;
      // Failing is switched on around the one call and off again before any check, because the
      // test framework allocates memory too when it reports.
      FailAllocationAfter(n);
      hr = clone ? format->Clone(copy.put()) : config->SetConfigBytes(array.get());
      StopFailingAllocations();
      if (hr == E_OUTOFMEMORY) {
        ++failures;
        EXPECT_EQ(copy.get(), nullptr);
      }
    }
    EXPECT_EQ(hr, S_OK) << (clone ? "Clone" : "SetConfigBytes");
    // Without at least one failure the test would pass even if the forced failures never reached
    // the format's allocations.
    EXPECT_GT(failures, 0) << (clone ? "Clone" : "SetConfigBytes");
  }
}

// Puts a different value in nearly every field, so a field copied into the wrong place shows up.
// Display sizes 641 and 361 differ by one from 640 and 360 for that reason.
TEST_F(RefHostObjects, VideoFormatCloneCopiesEverythingAndStaysApart) {
  for (const CLSID* clsid : {&CLSID_HostVideoFormat, &CLSID_HostAvcVideoFormat}) {
    auto format = Make<IHostVideoFormatEx>(*clsid);
    format->put_FourCC(0x31435641);
    format->put_BitRate(1200000);
    format->put_FrameRate(29.97);
    format->put_Width(640);
    format->put_Height(360);
    format->put_DisplayWidth(641);
    format->put_DisplayHeight(361);
    format->put_CodecId(8);
    // Setting A is put to 0, C to -1 and B is left alone. The clone must keep all three apart: a
    // stored 0 may not turn into an unput value, nor an unput value into 0.
    format->put_AvcSettingA(0);
    format->put_AvcSettingC(-1);
    const std::vector<BYTE> config = {'a', 'v', 'c', 'C', 1, 0x64, 0, 0x1F};
    CSafeArray array(MakeByteArray(config.data(), static_cast<ULONG>(config.size())));
    ASSERT_EQ(format.As<IHostVideoFormatConfig>()->SetConfigBytes(array.get()), S_OK);

    ComPtr<IUnknown> copyUnknown;
    ASSERT_EQ(format->Clone(copyUnknown.put()), S_OK);
    // The clone is handed out with one reference, and the original's count stays at 1, so neither
    // object holds the other.
    EXPECT_EQ(RefCount(copyUnknown.get()), 1u);
    EXPECT_EQ(RefCount(format.get()), 1u);
    // Compared as IUnknown, since COM promises equal pointers for the same object through that
    // interface alone.
    EXPECT_NE(copyUnknown.get(), format.As<IUnknown>().get());
    EXPECT_EQ(refhost::ClassIdOf(copyUnknown.get()), *clsid);
    auto copy = copyUnknown.As<IHostVideoFormatEx>();
    ASSERT_TRUE(copy);

    LONG l = 0;
    double d = 0;
    copy->get_FourCC(&l);
    EXPECT_EQ(l, 0x31435641);
    copy->get_BitRate(&l);
    EXPECT_EQ(l, 1200000);
    copy->get_FrameRate(&d);
    EXPECT_DOUBLE_EQ(d, 29.97);
    copy->get_Width(&l);
    EXPECT_EQ(l, 640);
    copy->get_Height(&l);
    EXPECT_EQ(l, 360);
    EXPECT_EQ(Inspect(copy.get(), Property::DisplayWidth), 641);
    EXPECT_EQ(Inspect(copy.get(), Property::DisplayHeight), 361);
    EXPECT_EQ(Inspect(copy.get(), Property::CodecId), 8);
    EXPECT_EQ(Inspect(copy.get(), Property::AvcSettingA), 0);
    EXPECT_EQ(Inspect(copy.get(), Property::AvcSettingB), std::nullopt);
    EXPECT_EQ(Inspect(copy.get(), Property::AvcSettingC), -1);
    CSafeArray copied;
    ASSERT_EQ(copy->GetConfigBytes(copied.put()), S_OK);
    EXPECT_EQ(ByteArrayToVector(copied.get()), config);

    // Changes to the copy do not reach the original.
    copy->put_Width(1);
    copy->put_CodecId(270);
    // Null clears the copy's bytes. Were the storage shared between the two formats, the original
    // would lose its bytes as well, and the comparison further down would fail.
    copy.As<IHostVideoFormatConfig>()->SetConfigBytes(nullptr);
    format->get_Width(&l);
    EXPECT_EQ(l, 640);
    EXPECT_EQ(Inspect(format.get(), Property::CodecId), 8);
    CSafeArray original;
    format->GetConfigBytes(original.put());
    EXPECT_EQ(ByteArrayToVector(original.get()), config);
    EXPECT_EQ(format->Clone(nullptr), E_POINTER);
  }
}

TEST_F(RefHostObjects, ConfigBytesRoundTripThroughEveryVideoFormatInterface) {
  // The three pointers belong to one object, so bytes stored through config must be readable
  // through ex and the other way round.
  auto format = Make<IHostVideoFormat>(CLSID_HostVideoFormat);
  auto ex = format.As<IHostVideoFormatEx>();
  auto config = format.As<IHostVideoFormatConfig>();
  ASSERT_TRUE(ex && config);

  CSafeArray got;
  EXPECT_EQ(ex->GetConfigBytes(got.put()), S_OK);
  EXPECT_EQ(got.get(), nullptr);  // nothing stored yet

  std::vector<BYTE> bytes = {1, 2, 3, 4, 5};
  CSafeArray source(MakeByteArray(bytes.data(), static_cast<ULONG>(bytes.size())));
  ASSERT_EQ(config->SetConfigBytes(source.get()), S_OK);
  // Written after the store: if the format kept a reference to the array, the first byte read back
  // would be 99 and not 1.
  static_cast<BYTE*>(source.get()->pvData)[0] = 99;  // the stored bytes are a copy

  CSafeArray first;
  CSafeArray second;
  ASSERT_EQ(ex->GetConfigBytes(first.put()), S_OK);
  ASSERT_EQ(config->GetConfigBytes(second.put()), S_OK);
  ASSERT_NE(first.get(), nullptr);
  EXPECT_NE(first.get(), second.get());  // each call hands out a new array
  EXPECT_NE(first.get(), source.get());
  EXPECT_EQ(ByteArrayToVector(first.get()), bytes);
  EXPECT_EQ(ByteArrayToVector(second.get()), bytes);

  // An array without elements is different from no array. Storing it makes the getter return a
  // real array with a count of 0, while storing null below returns the format to having none.
  CSafeArray empty(MakeByteArray(nullptr, 0));
  ASSERT_EQ(config->SetConfigBytes(empty.get()), S_OK);
  ASSERT_EQ(ex->GetConfigBytes(got.put()), S_OK);
  ASSERT_NE(got.get(), nullptr);
  EXPECT_EQ(SafeArrayCount(got.get()), 0u);

  ASSERT_EQ(config->SetConfigBytes(nullptr), S_OK);
  ASSERT_EQ(ex->GetConfigBytes(got.put()), S_OK);
  EXPECT_EQ(got.get(), nullptr);
  EXPECT_EQ(ex->GetConfigBytes(nullptr), E_POINTER);
}

// Runs one body over the three audio classes. The format tag is not put anywhere here; it comes
// with the class, and the clone must report the same one.
TEST_F(RefHostObjects, AudioFormatsCloneTheirClassAndSettings) {
  struct Row {
    const CLSID* clsid;
    LONG tag;
    // Properties the class has beyond the common ones and that must survive Clone. They are read
    // by inspection, not through getters.
    std::vector<Property> settings;
  } rows[] = {
      {&CLSID_HostPcmAudioFormat, 1, {Property::BlockAlign}},
      {&CLSID_HostAacAudioFormat, 0xA106, {Property::BlockAlign, Property::AacProfile}},
      {&CLSID_HostMp3AudioFormat,
       0x0055,
       {Property::BlockAlign, Property::Mp3SettingA, Property::Mp3SettingB, Property::Mp3SettingC,
        Property::Mp3SettingD, Property::Mp3SettingE, Property::Mp3SettingF}},
  };
  for (const Row& row : rows) {
    auto format = Make<IHostAudioFormat>(*row.clsid);
    LONG l = 0;
    format->get_FormatTag(&l);
    EXPECT_EQ(l, row.tag);
    format->get_SampleRate(&l);
    EXPECT_EQ(l, 0);
    format->put_SampleRate(22050);
    format->put_BitRate(96);
    format->put_Channels(2);
    format->put_BitsPerSample(16);
    format->put_ChannelMask(3);
    format->put_BlockAlign(4);
    // As gives an empty pointer when the class lacks the interface, so each row runs just the puts
    // that fit it.
    if (auto aac = format.As<IHostAacAudioFormat>()) aac->put_AacProfile(2);
    if (auto mp3 = format.As<IHostMp3AudioFormat>()) {
      mp3->put_Mp3SettingA(-1);
      mp3->put_Mp3SettingB(0);
      mp3->put_Mp3SettingC(10);
      mp3->put_Mp3SettingD(-1);
      mp3->put_Mp3SettingE(11);
      mp3->put_Mp3SettingF(12);
    }
    ComPtr<IUnknown> cloned;
    ASSERT_EQ(format->Clone(cloned.put()), S_OK);
    EXPECT_EQ(RefCount(cloned.get()), 1u);
    EXPECT_EQ(refhost::ClassIdOf(cloned.get()), *row.clsid);
    auto copy = cloned.As<IHostAudioFormat>();
    copy->get_FormatTag(&l);
    EXPECT_EQ(l, row.tag);
    copy->get_SampleRate(&l);
    EXPECT_EQ(l, 22050);
    copy->get_BitRate(&l);
    EXPECT_EQ(l, 96);
    copy->get_Channels(&l);
    EXPECT_EQ(l, 2);
    copy->get_BitsPerSample(&l);
    EXPECT_EQ(l, 16);
    copy->get_ChannelMask(&l);
    EXPECT_EQ(l, 3);
    for (Property p : row.settings) {
      // Checked before the comparison because two missing values would compare equal and hide a
      // setting that was lost in both.
      ASSERT_TRUE(Inspect(copy.get(), p).has_value()) << static_cast<int>(p);
      EXPECT_EQ(Inspect(copy.get(), p), Inspect(format.get(), p));
    }
    EXPECT_EQ(Inspect(copy.get(), Property::BlockAlign), 4);
    // A put on the clone must leave the original's 22050 alone.
    copy->put_SampleRate(8000);
    format->get_SampleRate(&l);
    EXPECT_EQ(l, 22050);
  }
}

// The picture set-up the component makes for a black frame, for a few sizes.
TEST_F(RefHostObjects, PictureLayoutIsStridedBgrxAndZeroIsBlack) {
  // An odd size shows whether rows are padded, 0x0 whether an empty picture still works, and 1x1
  // is the smallest with a pixel.
  struct Size {
    LONG width, height;
  } sizes[] = {{321, 241}, {0, 0}, {1, 1}, {16, 9}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    auto picture = Make<IHostPictureFrame>(CLSID_HostPictureFrame);
    // Stride has no value until the picture is allocated; it is worked out then and is not put by
    // the caller.
    EXPECT_EQ(Inspect(picture.get(), Property::Stride), std::nullopt);
    // The constant is above the largest LONG, so it is written unsigned and cast; the same cast is
    // needed where it is compared.
    ASSERT_EQ(picture->put_PictureFormat(static_cast<LONG>(0x80000200u)), S_OK);
    ASSERT_EQ(picture->put_Width(size.width), S_OK);
    ASSERT_EQ(picture->put_Height(size.height), S_OK);
    ASSERT_EQ(picture->put_DisplayWidth(size.width), S_OK);
    ASSERT_EQ(picture->put_DisplayHeight(size.height), S_OK);
    ASSERT_EQ(picture->put_PictureFlags(0), S_OK);
    ASSERT_EQ(picture->AllocatePicture(), S_OK);
    // For a picture, -1 asks for the size that follows from its own layout. An audio buffer has no
    // such layout and refuses the same argument.
    ASSERT_EQ(picture->Allocate(-1), S_OK);
    BYTE* data = nullptr;
    LONG capacity = -1;
    ASSERT_EQ(picture->get_Data(&data), S_OK);
    ASSERT_EQ(picture->get_Capacity(&capacity), S_OK);
    EXPECT_NE(data, nullptr);
    // Four bytes a pixel and no padding: 321 pixels give 1284 bytes, and 241 rows need at least
    // 1284 * 241 = 309444 bytes. For 0x0 both are 0, yet the data pointer must not be null.
    const LONG stride = size.width * 4;
    EXPECT_EQ(Inspect(picture.get(), Property::Stride), stride);
    EXPECT_GE(capacity, stride * size.height);
    // Covers the whole capacity and not just the visible rows, and stops at the first byte that is
    // not zero.
    for (LONG i = 0; i < capacity; ++i) ASSERT_EQ(data[i], 0) << i;
    EXPECT_EQ(Inspect(picture.get(), Property::PictureFormat), static_cast<LONG>(0x80000200u));
    EXPECT_EQ(Inspect(picture.get(), Property::PictureFlags), 0);
    EXPECT_EQ(Inspect(picture.get(), Property::DisplayWidth), size.width);
    EXPECT_EQ(Inspect(picture.get(), Property::DisplayHeight), size.height);
    LONG w = -1;
    LONG h = -1;
    picture->get_Width(&w);
    picture->get_Height(&h);
    EXPECT_EQ(w, size.width);
    EXPECT_EQ(h, size.height);
  }
}

// Making the picture smaller changes just the reported width and height. Buffer, capacity and
// stride stay as allocated, so a reader must step by the stride and not by width * 4.
TEST_F(RefHostObjects, PictureCropKeepsStrideAndPixels) {
  auto picture = refhost::NewPictureFrame(321, 241);
  ASSERT_TRUE(picture);
  BYTE* data = nullptr;
  picture->get_Data(&data);
  const LONG stride = 321 * 4;
  // Pixel (319, 239) is the last one inside the 320x240 crop. Its offset is 1284 * 239 + 319 * 4 +
  // 2 = 308154; with a stride recomputed to 1280 the same pixel would be looked for elsewhere.
  data[stride * 239 + 319 * 4 + 2] = 0xAB;  // red of pixel (319, 239)

  ASSERT_EQ(picture->put_Height(240), S_OK);
  ASSERT_EQ(picture->put_Width(320), S_OK);
  BYTE* after = nullptr;
  LONG capacity = 0;
  picture->get_Data(&after);
  picture->get_Capacity(&capacity);
  EXPECT_EQ(after, data);
  // Still 1284 * 241 = 309444 bytes, the size from before the crop.
  EXPECT_EQ(capacity, stride * 241);
  EXPECT_EQ(Inspect(picture.get(), Property::Stride), stride);
  EXPECT_EQ(after[stride * 239 + 319 * 4 + 2], 0xAB);
  LONG w = 0;
  picture->get_Width(&w);
  EXPECT_EQ(w, 320);

  // Allocate(-1) on an allocated picture keeps its buffer.
  ASSERT_EQ(picture->Allocate(-1), S_OK);
  picture->get_Data(&after);
  EXPECT_EQ(after, data);
  // Back up to the allocated size is fine; beyond it is refused.
  EXPECT_EQ(picture->put_Width(321), S_OK);
  EXPECT_EQ(picture->put_Height(241), S_OK);
  // The limit is the allocated 321x241, not the current size: 322 and 242 are the first values
  // past it.
  EXPECT_EQ(picture->put_Width(322), E_INVALIDARG);
  EXPECT_EQ(picture->put_Height(242), E_INVALIDARG);
  EXPECT_EQ(picture->put_Width(-2), E_INVALIDARG);
}

// Leaving out AllocatePicture is allowed: Allocate(-1) then takes the layout from width and
// height. Ten pixels of four bytes make a stride of 40, and three rows make 120 bytes.
TEST_F(RefHostObjects, PictureAllocateMinusOneWithoutAllocatePicture) {
  auto picture = Make<IHostPictureFrame>(CLSID_HostPictureFrame);
  picture->put_Width(10);
  picture->put_Height(3);
  ASSERT_EQ(picture->Allocate(-1), S_OK);
  LONG capacity = 0;
  picture->get_Capacity(&capacity);
  EXPECT_GE(capacity, 120);
  EXPECT_EQ(Inspect(picture.get(), Property::Stride), 40);
}

TEST_F(RefHostObjects, AudioBufferAllocateSizeAndTimes) {
  auto buffer = Make<IHostAudioBuffer>(CLSID_HostAudioBuffer);
  // The presets differ from the expected null and 0, so these must come from the calls.
  BYTE* data = reinterpret_cast<BYTE*>(1);
  LONG capacity = -1;
  LONG size = -1;
  buffer->get_Data(&data);
  buffer->get_Capacity(&capacity);
  EXPECT_EQ(data, nullptr);  // nothing allocated yet
  EXPECT_EQ(capacity, 0);

  ASSERT_EQ(buffer->Allocate(5902), S_OK);
  buffer->get_Data(&data);
  buffer->get_Capacity(&capacity);
  buffer->get_Size(&size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(capacity, 5902);
  EXPECT_EQ(size, 5902);  // a buffer filled without a Size put is whole
  for (LONG i = 0; i < capacity; ++i) ASSERT_EQ(data[i], 0);
  // Fills the buffer with something other than zero, so that the zero seen after the next Allocate
  // cannot be a leftover from the first check.
  std::memset(data, 0x5A, 5902);

  // Size is the part in use and SampleBytes goes by it: 18 bytes come back although 5902 are
  // allocated.
  EXPECT_EQ(buffer->put_Size(18), S_OK);
  EXPECT_EQ(refhost::SampleBytes(buffer.get()).size(), 18u);
  // One more than the capacity, then a negative size. Both are refused, and the Size of 18 from
  // before stays in force.
  EXPECT_EQ(buffer->put_Size(5903), E_INVALIDARG);
  EXPECT_EQ(buffer->put_Size(-1), E_INVALIDARG);
  buffer->get_Size(&size);
  EXPECT_EQ(size, 18);

  // A new allocation is fresh and zeroed.
  ASSERT_EQ(buffer->Allocate(8), S_OK);
  buffer->get_Data(&data);
  EXPECT_EQ(data[0], 0);
  // Size follows the new allocation: it becomes 0 here without a put.
  ASSERT_EQ(buffer->Allocate(0), S_OK);
  buffer->get_Data(&data);
  buffer->get_Size(&size);
  EXPECT_NE(data, nullptr);  // an empty buffer still has a data pointer
  EXPECT_EQ(size, 0);
  EXPECT_EQ(buffer->Allocate(-1), E_INVALIDARG);

  double t = -1;
  buffer->put_StartTime(12.5);
  buffer->put_Duration(26.1);
  buffer->get_StartTime(&t);
  EXPECT_DOUBLE_EQ(t, 12.5);
  buffer->get_Duration(&t);
  EXPECT_DOUBLE_EQ(t, 26.1);
}

TEST_F(RefHostObjects, ConvenienceConstructorsCopyTheBytes) {
  const std::vector<BYTE> bytes = {9, 8, 7};
  auto buffer = refhost::NewAudioBuffer(bytes);
  EXPECT_EQ(refhost::SampleBytes(buffer.get()), bytes);
  EXPECT_EQ(RefCount(buffer.get()), 1u);
  // The second argument becomes the key frame flag, stored as 1.
  auto frame = refhost::NewCompressedFrame(bytes, true);
  EXPECT_EQ(refhost::SampleBytes(frame.get()), bytes);
  EXPECT_EQ(Inspect(frame.get(), Property::KeyFrameFlag), 1);
  EXPECT_EQ(RefCount(frame.get()), 1u);
  // A null sample yields no bytes, so the helper can be called without a check.
  EXPECT_TRUE(refhost::SampleBytes(nullptr).empty());
}

}  // namespace

#if !defined(_WIN32)  // the count is one shared counter there
// Held by a thread-local made before its thread's first count, so that it is
// released after the thread's count has been handed back.
thread_local std::vector<ComPtr<IHostAudioBuffer>> heldToTheEnd;
#endif

// Objects are counted per thread; the count stays exact for objects made on
// one thread and released on another, by threads that end holding a count,
// and by releases that come while a thread's own objects are being destroyed
// at its end.
TEST_F(RefHostObjects, LiveCountAddsUpAcrossThreads) {
  // The three threads run one after another, each joined before the next step, so the vector is
  // not touched by two at once and the counts are read at rest.
  constexpr int kObjects = 40;
  std::vector<ComPtr<IHostAudioBuffer>> made(kObjects);
  std::thread maker([&] {
    for (auto& object : made) object = Make<IHostAudioBuffer>(CLSID_HostAudioBuffer);
  });
  maker.join();
  EXPECT_EQ(refhost::LiveObjectCount(), live_ + kObjects);

  std::thread releaser([&] {
    // Releases the first 20 of 40 on a thread that made none of them, so this thread's own share
    // of the count would go below zero; just the sum has to be right.
    for (int i = 0; i < kObjects / 2; ++i) made[i] = nullptr;
  });
  releaser.join();
  EXPECT_EQ(refhost::LiveObjectCount(), live_ + kObjects / 2);

#if !defined(_WIN32)
  std::thread ending([&] {
    // The first use of a thread-local constructs it for this thread. Clearing it before any object
    // is made puts its construction ahead of the thread's count, and destruction runs in the
    // reverse order.
    heldToTheEnd.clear();
    for (int i = 0; i < 3; ++i) heldToTheEnd.push_back(Make<IHostAudioBuffer>(CLSID_HostAudioBuffer));
    // A second reference to an object from the maker thread. The ending thread gives it up, but
    // made still holds the object, so it dies at made.clear() and not at the thread's end.
    heldToTheEnd.push_back(made[kObjects / 2]);
  });
  ending.join();
#endif
  made.clear();
  EXPECT_EQ(refhost::LiveObjectCount(), live_);
}

// An object made on a thread in a single-threaded apartment is called only
// there and counts on it; one made anywhere else may be called from any
// thread, also from many at once, and its count stays exact.
TEST_F(RefHostObjects, CountsStayExactInEitherKindOfApartment) {
  // Takes two references and gives both back, one of them through QueryInterface, so the count is
  // unchanged after it. A lost update between threads would leave it off by one or more for good.
  const auto useOnce = [](IHostSample* sample) {
    sample->AddRef();
    IUnknown* unknown = nullptr;
    sample->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
    unknown->Release();
    sample->Release();
  };
  // Made by the creators themselves: on Windows the classes are registered
  // with the system for the test's multithreaded apartment only.
  using Creator = HRESULT (*)(IUnknown*, REFIID, void**);
  const std::pair<const char*, Creator> classes[] = {{"CompressedFrame", refhost::CreateHostCompressedFrame},
                                                     {"AudioBuffer", refhost::CreateHostAudioBuffer},
                                                     {"PictureFrame", refhost::CreateHostPictureFrame}};
  const auto make = [](Creator create) {
    ComPtr<IHostSample> sample;
    EXPECT_EQ(create(nullptr, IID_IHostSample, sample.put_void()), S_OK);
    return sample;
  };
  for (const auto& row : classes) {
    SCOPED_TRACE(row.first);
    const Creator create = row.second;
    ComPtr<IHostSample> free = make(create);
    ASSERT_TRUE(free);
    std::vector<std::thread> users;
    // Four threads with 50000 rounds of two references add up to 400000 increments and as many
    // decrements on one object; just the test's own reference may remain.
    for (int t = 0; t < 4; ++t) {
      users.emplace_back([&] {
        for (int i = 0; i < 50000; ++i) useOnce(free.get());
      });
    }
    for (std::thread& user : users) user.join();
    EXPECT_EQ(RefCount(free.get()), 1u);

    std::thread apartment([&] {
      // S_OK and not S_FALSE: the thread had no apartment before this call.
      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
      {
        // Lives in its own block so that the last reference goes before CoUninitialize, while the
        // apartment still exists.
        ComPtr<IHostSample> own = make(create);
        ASSERT_TRUE(own);
        for (int i = 0; i < 1000; ++i) useOnce(own.get());
        EXPECT_EQ(own->AddRef(), 2u);
        EXPECT_EQ(own->Release(), 1u);
        // Two objects above the baseline: free, still held by the test thread, and own. The
        // objects of earlier rows are gone, as free ends with each pass of the loop.
        EXPECT_EQ(refhost::LiveObjectCount(), live_ + 2);
      }
      EXPECT_EQ(refhost::LiveObjectCount(), live_ + 1);  // the apartment's object went with its last reference
      CoUninitialize();
    });
    apartment.join();
  }
}

// A compressed frame or audio buffer released in a single-threaded
// apartment and kept by its thread counts as one made where its next maker
// is: after the thread has left that apartment for the multithreaded one,
// the next sample of the class may be called from many threads at once.
TEST_F(RefHostObjects, KeptSampleCountsForTheApartmentItIsMadeIn) {
  using Creator = HRESULT (*)(IUnknown*, REFIID, void**);
  for (const Creator create : {refhost::CreateHostCompressedFrame, refhost::CreateHostAudioBuffer}) {
    // A new thread for each class, so it starts without an apartment and without samples kept from
    // the class before.
    std::thread owner([&] {
      ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
      {
        // Its release at the end of this block is what leaves a sample behind on the thread, while
        // the single-threaded apartment is still in place.
        ComPtr<IHostSample> first;
        ASSERT_EQ(create(nullptr, IID_IHostSample, first.put_void()), S_OK);
      }
      CoUninitialize();
      // COM does not let a thread change its apartment kind while initialized, so CoUninitialize
      // has to come before this; S_OK shows that the old apartment was really left.
      ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
      ComPtr<IHostSample> next;
      ASSERT_EQ(create(nullptr, IID_IHostSample, next.put_void()), S_OK);
      std::vector<std::thread> users;
      for (int t = 0; t < 4; ++t) {
        users.emplace_back([&] {
          // If the sample still counted as belonging to the old apartment, its count could be
          // changed without care for other threads, and 200000 pairs from four threads would be
          // likely to leave it off 1.
          for (int i = 0; i < 50000; ++i) {
            next->AddRef();
            next->Release();
          }
        });
      }
      for (std::thread& user : users) user.join();
      EXPECT_EQ(RefCount(next.get()), 1u);
      // Released before CoUninitialize, since the pointer itself lives until the lambda ends.
      next.Reset();
      CoUninitialize();
    });
    owner.join();
  }
  EXPECT_EQ(refhost::LiveObjectCount(), live_);
}

// Released compressed frames and audio buffers leave their memory to the
// releasing thread for the next sample of their class. A sample made in it
// is as new: nothing put on an earlier one shows and an audio buffer's bytes
// are zeroed, also with more samples released than a thread keeps and with
// samples released on another thread than the one that made them. A
// compressed frame may get the memory of an earlier one's bytes: it is
// never smaller than asked.
TEST_F(RefHostObjects, SamplesMadeAfterReleasedOnesStartFresh) {
  // Works in three rounds: make and dirty samples, release them all and make new ones, then do the
  // same across threads. What counts is the pair of lambdas below, where use puts a value in
  // whatever expectFresh later looks at.
  struct Row {
    const char* name;
    const CLSID* clsid;
    LONG kind;
    // Whether a new buffer must read as zeros. For compressed frames this is not promised, so
    // their bytes are not looked at before being filled.
    bool zeroed;
  };
  const Row rows[] = {{"CompressedFrame", &CLSID_HostCompressedFrame, refhost::kKindCompressed, false},
                      {"AudioBuffer", &CLSID_HostAudioBuffer, refhost::kKindAudio, true}};
  // More samples at once than a thread keeps.
  const LONG sizes[] = {1, 150, 65536, 65537, 300000, 0};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto use = [&](IHostSample* sample, LONG bytes) {
      ASSERT_EQ(sample->Allocate(bytes), S_OK);
      BYTE* data = nullptr;
      sample->get_Data(&data);
      // Writes one byte even for a size of 0, since an empty sample must still have a data pointer
      // that can be written to.
      std::memset(data, 0xA5, static_cast<std::size_t>(std::max<LONG>(bytes, 1)));
      // Half the size, for example 75 of 150, so that a Size carried over to the next sample would
      // differ from the full value expected there.
      sample->put_Size(bytes / 2);
      sample->put_StartTime(40.0);
      sample->put_Duration(20.0);
      sample->put_Discontinuity(VARIANT_TRUE);
      // Audio buffers lack this interface and the composition offset one, so these puts are
      // skipped for them.
      if (ComPtr<IHostCompressedFrame> frame = ComPtr<IUnknown>(sample).As<IHostCompressedFrame>()) {
        frame->put_KeyFrameFlag(1);
        frame->put_FourCC(0x31637661);
      }
      if (auto offset = ComPtr<IUnknown>(sample).As<IHostCompositionOffset>()) offset->put_CompositionOffset(80);
    };
    // Looks at the sample before allocating, when data must be null and all values unset, and
    // again after, when Size must equal the full request.
    const auto expectFresh = [&](IHostSample* sample, LONG bytes) {
      BYTE* data = reinterpret_cast<BYTE*>(1);
      LONG value = -1;
      double time = -1;
      sample->get_Data(&data);
      EXPECT_EQ(data, nullptr);
      sample->get_Capacity(&value);
      EXPECT_EQ(value, 0);
      sample->get_StartTime(&time);
      EXPECT_EQ(time, 0.0);
      sample->get_Duration(&time);
      EXPECT_EQ(time, 0.0);
      EXPECT_EQ(Inspect(sample, Property::Kind), row.kind);
      // For an audio buffer the last two properties belong to another class, and the helper is
      // expected to give no value for those either.
      for (Property p : {Property::Discontinuity, Property::FourCC, Property::KeyFrameFlag}) {
        EXPECT_FALSE(Inspect(sample, p).has_value());
      }
      if (auto offset = ComPtr<IUnknown>(sample).As<IHostCompositionOffset>()) {
        LONG ms = -1;
        offset->get_CompositionOffset(&ms);
        EXPECT_EQ(ms, 0);
      }
      ASSERT_EQ(sample->Allocate(bytes), S_OK);
      sample->get_Data(&data);
      sample->get_Size(&value);
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(value, bytes);
      if (row.zeroed) {
        for (LONG i = 0; i < bytes; ++i) ASSERT_EQ(data[i], 0) << "byte " << i;
      }
      // Every byte given is the sample's to fill (memory left by an earlier
      // sample must be large enough; the sanitizer build checks).
      std::memset(data, 0x3C, static_cast<std::size_t>(std::max<LONG>(bytes, 1)));
    };
    std::vector<ComPtr<IHostSample>> samples;
    // All six are alive together before the clear below, so they are released in one go; releasing
    // each before making the next would not go past what a thread keeps.
    for (LONG bytes : sizes) {
      samples.push_back(Make<IHostSample>(*row.clsid));
      use(samples.back().get(), bytes);
    }
    samples.clear();
    for (LONG bytes : sizes) {
      samples.push_back(Make<IHostSample>(*row.clsid));
      expectFresh(samples.back().get(), bytes);
    }
    // Made here, released on another thread, which then makes its own.
    std::thread other([&] {
      // Sizes run forward while samples are taken from the back, so each one is allocated anew
      // with a different size: the sample of 0 bytes gets 1, that of 300000 gets 150, and that of
      // 150 gets 300000.
      for (LONG bytes : sizes) {
        use(samples.back().get(), bytes);
        samples.pop_back();
        // Made right after the pop released a sample on this thread, so it may receive that very
        // memory although the test thread made the first owner.
        ComPtr<IHostSample> fresh = Make<IHostSample>(*row.clsid);
        expectFresh(fresh.get(), bytes);
      }
    });
    other.join();
    EXPECT_TRUE(samples.empty());
  }
}
