// The scripted fake codecs behave as their scripts say, record what they
// are told, and leave the class table as they found it.
#include "support/fake_codecs.h"

#include <gtest/gtest.h>

#include "platform/bstr.h"
#include "platform/class_table.h"
#include "refhost/com_object.h"
#include "refhost/inspect.h"
#include "refhost/media_objects.h"
#include "refhost/refhost.h"
#include "refhost/wave_format.h"
#include "support/com_helpers.h"

namespace {

using fakes::Bytes;
using refhost::Inspect;
using refhost::Property;

// Goes through CoCreateInstance, so it gets whatever the class table serves at that moment, fake
// or real. A failed creation gives an empty pointer; the reason is passed on only when hr is
// given.
template <typename I>
ComPtr<I> Create(const CLSID& clsid, HRESULT* hr = nullptr) {
  ComPtr<I> out;
  const HRESULT result = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<I>(), out.put_void());
  if (hr != nullptr) *hr = result;
  return out;
}

// The number in pixel (0, 0) of a fake's picture; -1 for no picture.
int PictureNumber(const ComPtr<IUnknown>& out) {
  if (!out) return -1;
  auto picture = out.As<IHostPictureFrame>();
  // -2 keeps an output that is no picture frame apart from no output at all.
  if (!picture) return -2;
  BYTE* data = nullptr;
  picture->get_Data(&data);
  // The number lies in the first two bytes, low byte first: bytes 3 and 0 give 3, bytes 0 and 1
  // give 256.
  return data[0] | (data[1] << 8);
}

class FakeCodecs : public ::testing::Test {
 protected:
  // Creation by class ID needs the reference host's classes in the table, both for the scoped
  // fakes to stand in for and for the checks after a scope has ended.
  void SetUp() override { refhost::RegisterRefHostClasses(); }
};

TEST_F(FakeCodecs, ServesTheFakeForTheScopeOnly) {
  // Kept as a bare address for comparing after the scope; it holds no reference and must not be
  // dereferenced there.
  IUnknown* fakeIdentity = nullptr;
  {
    fakes::ScopedFakeVideoCodec video;
    fakeIdentity = video->Identity();
    auto a = Create<IHostVideoCodec>(CLSID_HostVideoCodec);
    auto b = Create<IUnknown>(CLSID_HostVideoCodec);
    EXPECT_EQ(a.get(), fakeIdentity);
    EXPECT_EQ(b.get(), fakeIdentity);
    EXPECT_EQ(video.Creations(), 2);
    // One reference each for a and b. Those the fixture itself holds are not counted, so the
    // number falls to 0 once both are reset.
    EXPECT_EQ(video.ForeignReferences(), 2u);
    a.Reset();
    b.Reset();
    EXPECT_EQ(video.ForeignReferences(), 0u);

    video.FailCreation(E_OUTOFMEMORY);
    HRESULT hr = S_OK;
    EXPECT_FALSE(Create<IUnknown>(CLSID_HostVideoCodec, &hr));
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    // A refused creation counts as well: two that succeeded and one that failed make 3.
    EXPECT_EQ(video.Creations(), 3);

    fakes::ScopedFakeAudioCodec audio;
    auto c = Create<IHostAudioCodec>(CLSID_HostAudioCodec);
    EXPECT_EQ(c.get(), audio->Identity());
  }
  // Afterwards the reference host's own codecs are served again.
  auto audio = Create<IHostAudioCodec>(CLSID_HostAudioCodec);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->SetPcmFormat(44100, 2, 16, 3), S_OK);
  HRESULT hr = S_OK;
  auto video = Create<IUnknown>(CLSID_HostVideoCodec, &hr);
  // The host's own video codec may be unimplemented. Then video is empty, which still differs from
  // the fake's address, so the next check holds in both cases.
  EXPECT_TRUE(hr == S_OK || hr == E_NOTIMPL) << hr;
  EXPECT_NE(video.get(), fakeIdentity);
}

TEST_F(FakeCodecs, VideoHoldsBackFailsAndRecords) {
  // Taken before the fake exists, so the comparison at the end shows that the fake and the samples
  // and pictures made here are all released.
  const long live = refhost::LiveObjectCount();
  auto fake = fakes::FakeVideoCodec::Create();
  fake->script.refusedCodecIds = {300};
  fake->script.holdBack = 2;
  fake->script.failingInputs = {1};
  fake->script.pictureWidth = 32;
  fake->script.pictureHeight = 8;

  EXPECT_EQ(fake->SetCodecId(300), E_FAIL);
  EXPECT_EQ(fake->SetCodecId(257), S_OK);
  // The refused ID is recorded too: the list holds what was asked for, not what was accepted.
  EXPECT_EQ(fake->codecIds, (std::vector<LONG>{300, 257}));
  EXPECT_EQ(fake->BeginDecompress(), S_OK);
  LONG state = 0;
  fake->GetState(&state);
  EXPECT_EQ(state, 2);

  // Inputs 0..4; input 1 fails, so outputs come from 0, 2, 3, 4.
  std::vector<int> delivered;
  // With holdBack 2 an output is given only while more than two are held. Inputs 0 and 2 fill the
  // queue, input 1 adds nothing, input 3 pushes out 0 and input 4 pushes out 2; 3 and 4 stay held.
  for (int i = 0; i < 5; ++i) {
    auto sample = refhost::NewCompressedFrame(Bytes{static_cast<BYTE>(i), 1, 2}, i == 0);
    sample->put_FourCC(0x31435641);
    if (i == 3) sample->put_Discontinuity(VARIANT_TRUE);
    EXPECT_EQ(fake->PutInput(0, sample.get()), i == 1 ? E_FAIL : S_OK);
    EXPECT_EQ(RefCount(sample.get()), 1u);  // the fake keeps no reference to its input
    ComPtr<IUnknown> out;
    ASSERT_EQ(fake->GetOutput(out.put()), S_OK);
    delivered.push_back(PictureNumber(out));
  }
  EXPECT_EQ(delivered, (std::vector<int>{-1, -1, -1, 0, 2}));
  EXPECT_EQ(fake->HeldOutputs(), 2u);
  // A call with flag 1 and no sample ends the input. From then on GetOutput hands out the held
  // pictures regardless of holdBack.
  EXPECT_EQ(fake->PutInput(1, nullptr), S_OK);
  for (int expected : {3, 4, -1}) {
    ComPtr<IUnknown> out;
    fake->GetOutput(out.put());
    EXPECT_EQ(PictureNumber(out), expected);
    if (out) {
      EXPECT_EQ(RefCount(out.get()), 1u);
      LONG w = 0;
      out.As<IHostPictureFrame>()->get_Width(&w);
      EXPECT_EQ(w, 32);
    }
  }

  // Five samples and the closing call make six records; the input that failed is among them.
  ASSERT_EQ(fake->inputs.size(), 6u);
  EXPECT_EQ(fake->inputs[0].keyFrameFlag, 1);
  EXPECT_EQ(fake->inputs[1].keyFrameFlag, 0);
  EXPECT_EQ(fake->inputs[3].discontinuity, -1);
  // An unset property is recorded as no value, distinct from a flag set to false. A set one reads
  // -1, the value of VARIANT_TRUE.
  EXPECT_EQ(fake->inputs[2].discontinuity, std::nullopt);
  EXPECT_EQ(fake->inputs[4].fourCC, 0x31435641);
  EXPECT_EQ(fake->inputs[4].bytes, (Bytes{4, 1, 2}));
  EXPECT_EQ(fake->inputs[4].kind, 202);
  EXPECT_FALSE(fake->inputs[5].hasSample);
  EXPECT_EQ(fake->inputs[5].flags, 1);
  EXPECT_EQ(fake->calls.putInput, 6);
  // Five calls in the feeding loop and three while draining, counted whether or not a picture came
  // out.
  EXPECT_EQ(fake->calls.getOutput, 8);
  EXPECT_EQ(fake->calls.setCodecId, 2);

  fake->script.beginDecompressResult = E_UNEXPECTED;
  EXPECT_EQ(fake->BeginDecompress(), E_UNEXPECTED);
  // The fake must go before the count is compared, since it is a live object itself.
  fake.Reset();
  EXPECT_EQ(refhost::LiveObjectCount(), live);
}

TEST_F(FakeCodecs, VideoDropsOnDiscontinuityWhenScripted) {
  auto fake = fakes::FakeVideoCodec::Create();
  fake->script.holdBack = 5;
  fake->script.dropOnDiscontinuity = true;
  fake->BeginDecompress();
  for (int i = 0; i < 3; ++i) fake->PutInput(0, refhost::NewCompressedFrame({1}, true).get());
  auto marked = refhost::NewCompressedFrame({1}, true);
  marked->put_Discontinuity(VARIANT_TRUE);
  fake->PutInput(0, marked.get());
  // The marked input drops the three held before it (0, 1, 2) and then adds its own output, so one
  // is left and it carries number 3.
  EXPECT_EQ(fake->HeldOutputs(), 1u);
  fake->PutInput(1, nullptr);
  ComPtr<IUnknown> out;
  fake->GetOutput(out.put());
  EXPECT_EQ(PictureNumber(out), 3);
}

TEST_F(FakeCodecs, VideoEncodesFormatsAndFilters) {
  auto fake = fakes::FakeVideoCodec::Create();
  fake->script.keyFrameInterval = 3;
  // Input i gives i + 1 bytes, so the size of a frame alone tells which input it came from.
  fake->script.compressedBytes = [](int input) { return Bytes(static_cast<std::size_t>(input + 1), 0xEE); };
  ASSERT_EQ(fake->BeginCompress(), S_OK);
  std::vector<std::optional<LONG>> keys;
  for (int i = 0; i < 4; ++i) {
    auto picture = refhost::NewPictureFrame(4, 2);
    fake->PutInput(0, picture.get());
    ComPtr<IUnknown> out;
    fake->GetOutput(out.put());
    ASSERT_TRUE(out);
    auto frame = out.As<IHostCompressedFrame>();
    ASSERT_TRUE(frame);
    EXPECT_EQ(refhost::SampleBytes(frame.get()), Bytes(static_cast<std::size_t>(i + 1), 0xEE));
    keys.push_back(Inspect(frame.get(), Property::KeyFrameFlag));
  }
  // Every third input is a key frame, counted from 0: inputs 0 and 3 are, 1 and 2 are not.
  EXPECT_EQ(keys, (std::vector<std::optional<LONG>>{1, 0, 0, 1}));
  EXPECT_EQ(fake->inputs[0].width, 4);
  EXPECT_EQ(fake->inputs[0].height, 2);
  fake->EndCompress();
  LONG state = -1;
  fake->GetState(&state);
  EXPECT_EQ(state, 0);

  // Output formats: a new refhost object, a given object, or none.
  ComPtr<IUnknown> format;
  ASSERT_EQ(fake->GetOutputFormat(format.put()), S_OK);
  EXPECT_EQ(refhost::ClassIdOf(format.get()), CLSID_HostVideoFormat);
  auto given = Create<IUnknown>(CLSID_HostAvcVideoFormat);
  fake->script.outputFormat = given;
  ASSERT_EQ(fake->GetOutputFormat(format.put()), S_OK);
  EXPECT_EQ(format.get(), given.get());
  format.Reset();
  fake->script.outputFormat.Reset();
  // With neither an object nor a class to make one from, the scripted result is returned and the
  // out pointer stays empty.
  fake->script.outputFormatClass.reset();
  fake->script.getOutputFormatResult = E_FAIL;
  EXPECT_EQ(fake->GetOutputFormat(format.put()), E_FAIL);
  EXPECT_FALSE(format);
  // Only given itself is left: the references held by the script and by format were dropped by the
  // two resets above.
  EXPECT_EQ(RefCount(given.get()), 1u);

  // Input formats are recorded with their configuration bytes.
  auto avc = given.As<IHostVideoFormatConfig>();
  avc->put_FourCC(0x31435641);
  avc->put_Width(320);
  avc->put_CodecId(8);
  const Bytes config = {'a', 'v', 'c', 'C', 1};
  CSafeArray array(MakeByteArray(config.data(), static_cast<ULONG>(config.size())));
  avc->SetConfigBytes(array.get());
  fake->SetInputFormat(avc.get());
  ASSERT_EQ(fake->inputFormats.size(), 1u);
  EXPECT_TRUE(fake->inputFormats[0].answersFormat);
  EXPECT_EQ(fake->inputFormats[0].fourCC, 0x31435641);
  EXPECT_EQ(fake->inputFormats[0].width, 320);
  EXPECT_EQ(fake->inputFormats[0].codecId, 8);
  EXPECT_EQ(fake->inputFormats[0].configBytes, config);

  ComPtr<IUnknown> filter;
  EXPECT_EQ(fake->GetTransformFilter(filter.put()), S_OK);
  // Without a scripted filter the call succeeds and gives nothing, so a caller has to test the
  // pointer and not the result.
  EXPECT_FALSE(filter);
  fake->script.transformFilter = true;
  EXPECT_EQ(fake->GetTransformFilter(filter.put()), S_OK);
  ASSERT_TRUE(filter);
  EXPECT_TRUE(filter.As<IHostVideoTransformFilter>());
  EXPECT_EQ(RefCount(filter.get()), 1u);
}

TEST_F(FakeCodecs, AudioConvertsByScriptAndRecords) {
  auto fake = fakes::FakeAudioCodec::Create();
  fake->script.framesPerInput = 10;
  fake->script.silentInputs = 1;
  fake->script.failingInputs = {2};
  fake->script.setWorkParameterResult = E_FAIL;
  EXPECT_EQ(fake->SetPcmFormat(22050, 1, 16, 4), S_OK);
  EXPECT_EQ(fake->SetWorkParameter(20), E_FAIL);
  EXPECT_EQ(fake->workParameters, (std::vector<LONG>{20}));

  std::vector<Bytes> outs;
  std::vector<HRESULT> results;
  for (int i = 0; i < 4; ++i) {
    auto in = refhost::NewAudioBuffer(Bytes(20, static_cast<BYTE>(i)));
    if (i == 3) in->put_Discontinuity(VARIANT_TRUE);
    ComPtr<IUnknown> out;
    results.push_back(fake->Convert(in.get(), out.put()));
    EXPECT_EQ(RefCount(in.get()), 1u);
    outs.push_back(out ? refhost::SampleBytes(out.As<IHostAudioBuffer>().get()) : Bytes{});
    if (out) {
      double d = 0;
      out.As<IHostAudioBuffer>()->get_Duration(&d);
      // Durations are in milliseconds: 10 frames at 22050 Hz last about 0.4535 ms.
      EXPECT_DOUBLE_EQ(d, 10 * 1000.0 / 22050);
    }
  }
  // The silent input 0 succeeds without an output, whereas input 2 fails. Both leave outs empty,
  // so only the results tell them apart.
  EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, S_OK, E_FAIL, S_OK}));
  EXPECT_TRUE(outs[0].empty());
  const Bytes header = refhost::SerializeWaveFormat(refhost::PcmWaveFormat(22050, 1, 16, 4));
  Bytes expected = header;
  // After the format header come 10 mono frames of 16 bits, 20 bytes, each filled with the input's
  // index plus one. Input 3 therefore ends in a byte of 4.
  expected.resize(header.size() + 20, 2);  // input 1: bytes 2
  EXPECT_EQ(outs[1], expected);
  EXPECT_TRUE(outs[2].empty());
  EXPECT_EQ(outs[3].size(), header.size() + 20);
  EXPECT_EQ(outs[3].back(), 4);
  EXPECT_EQ(fake->inputs[3].discontinuity, -1);
  EXPECT_EQ(fake->inputs[1].bytes, Bytes(20, 1));

  // A convert function takes the place of the generated sound, and its bytes come out as they are,
  // with no format header in front.
  fake->script.convert = [](const fakes::AudioInput& in, int) -> std::optional<Bytes> { return in.bytes; };
  ComPtr<IUnknown> echoed;
  // The temporary buffer lives until the end of this statement, so the raw pointer stays valid
  // during the call.
  fake->Convert(refhost::NewAudioBuffer({7, 7}).get(), echoed.put());
  EXPECT_EQ(refhost::SampleBytes(echoed.As<IHostAudioBuffer>().get()), (Bytes{7, 7}));

  auto format = Create<IHostAudioFormat>(CLSID_HostAacAudioFormat);
  format->put_SampleRate(22050);
  format->put_Channels(2);
  EXPECT_EQ(fake->SetTargetFormat(format.get()), S_OK);
  ASSERT_EQ(fake->targetFormats.size(), 1u);
  EXPECT_EQ(fake->targetFormats[0].clsid, CLSID_HostAacAudioFormat);
  EXPECT_EQ(fake->targetFormats[0].formatTag, 0xA106);
  EXPECT_EQ(fake->targetFormats[0].sampleRate, 22050);
  EXPECT_EQ(RefCount(format.get()), 1u);

  CVariant value;
  value.vt = VT_I4;
  value.lVal = 96000;
  CBstr name(u"BitRate");
  EXPECT_EQ(fake->SetParameter(name.get(), value), S_OK);
  EXPECT_EQ(fake->SetParameter(nullptr, value), S_OK);
  ASSERT_EQ(fake->parameters.size(), 2u);
  EXPECT_EQ(fake->parameters[0].name, u"BitRate");
  EXPECT_EQ(fake->parameters[0].value.vt, VT_I4);
  EXPECT_EQ(fake->parameters[0].value.lVal, 96000);
  // A null name is recorded as an empty one, and the call still succeeds.
  EXPECT_EQ(fake->parameters[1].name, u"");
  // Four conversions in the loop, the failed one included, and the echoed one.
  EXPECT_EQ(fake->calls.convert, 5);
  EXPECT_EQ(fake->calls.setParameter, 2);
}

}  // namespace
