// Scripted host codecs for the component's tests: a test sets a script
// (refuse, fail, hold back, produce so much), runs the component, then reads
// what the fake was told (calls per method, arguments, the samples' marks).
// The fakes keep no reference to anything they are handed; they hold only
// the outputs they withhold and the objects the script gives them.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/host_interfaces.h"
#include "platform/variant.h"
#include "refhost/com_object.h"

namespace fakes {

using Bytes = std::vector<BYTE>;

// ---------------------------------------------------------------------------
// Video

// What the fake video codec does; change it at any time.
struct VideoScript {
  // SetCodecId answers E_FAIL for these ids (S_OK for any other).
  std::set<LONG> refusedCodecIds;
  HRESULT beginDecompressResult = S_OK;
  HRESULT beginCompressResult = S_OK;
  // Outputs withheld: GetOutput gives nothing until more than this many are
  // queued, then the oldest; after an end of stream (PutInput flags 1) it
  // gives every queued output, one per call.
  int holdBack = 0;
  // True: a sample marked Discontinuity first drops every queued output, as
  // a real decoder flushes.
  bool dropOnDiscontinuity = false;
  // PutInput of these samples (counted from 0 over the inputs that carry a
  // sample) returns putInputFailure and produces nothing.
  std::set<int> failingInputs;
  HRESULT putInputFailure = E_FAIL;
  // False: inputs are taken but produce nothing.
  bool produceOutputs = true;
  // Decoded pictures: refhost HostPictureFrame objects of this size, black
  // except pixel (0, 0), whose blue and green bytes hold the input's number
  // (low and high byte).
  LONG pictureWidth = 16;
  LONG pictureHeight = 16;
  // Compressed outputs (while compressing): refhost HostCompressedFrame
  // objects with these bytes; every keyFrameInterval-th output (from the
  // first) is a key frame. Default bytes: the input's number, 4 bytes LE.
  std::function<Bytes(int input)> compressedBytes;
  int keyFrameInterval = 1;
  // When set, the composition offset put on each compressed output.
  std::function<LONG(int input)> compositionOffset;
  // GetOutputFormat: this object when set (a new reference each call), else
  // a new object of outputFormatClass, else none; the result is
  // getOutputFormatResult either way.
  ComPtr<IUnknown> outputFormat;
  std::optional<CLSID> outputFormatClass = CLSID_HostVideoFormat;
  HRESULT getOutputFormatResult = S_OK;
  // GetTransformFilter hands out a new IHostVideoTransformFilter object.
  bool transformFilter = false;
};

// Calls per method of the fake video codec.
struct VideoCalls {
  int getState = 0;
  int setCodecId = 0;
  int beginCompress = 0;
  int endCompress = 0;
  int beginDecompress = 0;
  int endDecompress = 0;
  int putInput = 0;
  int getOutput = 0;
  int getOutputFormat = 0;
  int setInputFormat = 0;
  int getTransformFilter = 0;
};

// One PutInput as the fake saw it. The optional values are the ones put on
// a refhost sample (IRefHostInspect); nothing when never put or foreign.
struct VideoInput {
  LONG flags = 0;
  bool hasSample = false;
  std::optional<LONG> kind;
  std::optional<LONG> discontinuity;
  std::optional<LONG> keyFrameFlag;
  std::optional<LONG> fourCC;
  Bytes bytes;  // Data for Size bytes
  double start = 0.0;
  double duration = 0.0;
  LONG width = 0;  // pictures only
  LONG height = 0;
};

// One SetInputFormat: the format's values at the time of the call.
struct VideoFormatSeen {
  bool answersFormat = false;  // IHostVideoFormat
  LONG fourCC = 0;
  LONG width = 0;
  LONG height = 0;
  double frameRate = 0.0;
  LONG bitRate = 0;
  std::optional<LONG> codecId;
  std::optional<Bytes> configBytes;  // through IHostVideoFormatEx; nothing when null
};

class FakeVideoCodec final : public refhost::ComObject<IHostVideoCodec> {
 public:
  // A new fake with one reference.
  static ComPtr<FakeVideoCodec> Create();

  VideoScript script;
  VideoCalls calls;
  std::vector<LONG> codecIds;                 // every SetCodecId argument
  std::vector<VideoInput> inputs;             // every PutInput
  std::vector<VideoFormatSeen> inputFormats;  // every SetInputFormat
  // 1 compressing, 2 decompressing, 0 neither (what GetState reports).
  LONG state = 0;
  // Outputs produced and not yet handed out.
  std::size_t HeldOutputs() const { return queue_.size(); }

  HRESULT STDMETHODCALLTYPE GetState(LONG* state) override;
  HRESULT STDMETHODCALLTYPE SetCodecId(LONG codecId) override;
  HRESULT STDMETHODCALLTYPE BeginCompress() override;
  HRESULT STDMETHODCALLTYPE EndCompress() override;
  HRESULT STDMETHODCALLTYPE BeginDecompress() override;
  HRESULT STDMETHODCALLTYPE EndDecompress() override;
  HRESULT STDMETHODCALLTYPE PutInput(LONG flags, IUnknown* sample) override;
  HRESULT STDMETHODCALLTYPE GetOutput(IUnknown** sample) override;
  HRESULT STDMETHODCALLTYPE GetOutputFormat(IUnknown** format) override;
  HRESULT STDMETHODCALLTYPE SetInputFormat(IUnknown* format) override;
  HRESULT STDMETHODCALLTYPE GetTransformFilter(IUnknown** filter) override;

 private:
  IUnknown* Find(REFIID riid) override;
  ComPtr<IUnknown> MakeOutput(int input);

  std::deque<ComPtr<IUnknown>> queue_;
  int sampleInputs_ = 0;
  int outputsMade_ = 0;
  bool draining_ = false;
};

// ---------------------------------------------------------------------------
// Audio

// One Convert input as the fake saw it.
struct AudioInput {
  Bytes bytes;  // Data for Size bytes: header and data
  std::optional<LONG> discontinuity;
  double start = 0.0;
  double duration = 0.0;
};

// What the fake audio codec does; change it at any time.
struct AudioScript {
  HRESULT setWorkParameterResult = S_OK;
  HRESULT setPcmFormatResult = S_OK;
  HRESULT setTargetFormatResult = S_OK;
  HRESULT setParameterResult = S_OK;
  // Sample frames of PCM given back per input, in the layout of the last
  // SetPcmFormat (16-bit stereo 44100 Hz before one), behind the header of
  // refhost::PcmWaveFormat; 0 gives nothing. Every PCM byte from input k
  // (counted from 0) is (k + 1) mod 256.
  int framesPerInput = 1152;
  // The first this many inputs give nothing (a decoder's delay).
  int silentInputs = 0;
  // Convert of these inputs fails with E_FAIL and gives nothing.
  std::set<int> failingInputs;
  // Replaces the PCM header of the outputs (e.g. an encoder's header).
  std::optional<Bytes> outputHeader;
  // Output Duration; default frames x 1000 / rate of the PCM layout.
  std::optional<double> outputDuration;
  // When set, decides instead: the bytes of the output buffer, or nothing.
  std::function<std::optional<Bytes>(const AudioInput& in, int input)> convert;
};

// Calls per method of the fake audio codec.
struct AudioCalls {
  int setWorkParameter = 0;
  int convert = 0;
  int setPcmFormat = 0;
  int setTargetFormat = 0;
  int setParameter = 0;
};

struct PcmFormatSeen {
  LONG sampleRate = 0;
  LONG channels = 0;
  LONG bitsPerSample = 0;
  LONG channelMask = 0;
};

// One SetTargetFormat: the format's values at the time of the call.
struct AudioFormatSeen {
  bool answersFormat = false;  // IHostAudioFormat
  std::optional<CLSID> clsid;  // of a refhost format
  LONG formatTag = 0;
  LONG sampleRate = 0;
  LONG bitRate = 0;
  LONG channels = 0;
  LONG bitsPerSample = 0;
  LONG channelMask = 0;
};

struct ParameterSeen {
  std::u16string name;
  CVariant value;
};

class FakeAudioCodec final : public refhost::ComObject<IHostAudioCodec> {
 public:
  // A new fake with one reference.
  static ComPtr<FakeAudioCodec> Create();

  AudioScript script;
  AudioCalls calls;
  std::vector<LONG> workParameters;
  std::vector<PcmFormatSeen> pcmFormats;
  std::vector<AudioFormatSeen> targetFormats;
  std::vector<ParameterSeen> parameters;
  std::vector<AudioInput> inputs;

  HRESULT STDMETHODCALLTYPE SetWorkParameter(LONG value) override;
  HRESULT STDMETHODCALLTYPE Convert(IUnknown* input, IUnknown** output) override;
  HRESULT STDMETHODCALLTYPE SetPcmFormat(LONG sampleRate, LONG channels, LONG bitsPerSample, LONG channelMask) override;
  HRESULT STDMETHODCALLTYPE SetTargetFormat(IUnknown* format) override;
  HRESULT STDMETHODCALLTYPE SetParameter(BSTR name, VARIANT value) override;

 private:
  IUnknown* Find(REFIID riid) override;
};

// ---------------------------------------------------------------------------
// Registration

namespace detail {
struct Served {
  ComPtr<IUnknown> fake;
  int creations = 0;
  HRESULT failWith = S_OK;
};
// Serves clsid from served until Restore.
void Serve(const CLSID& clsid, std::shared_ptr<Served> served);
// Registers refhost's own creator for clsid again.
void Restore(const CLSID& clsid);
}  // namespace detail

// While alive, creating clsid (CLSID_HostVideoCodec or CLSID_HostAudioCodec)
// hands out a new reference to one fake; on destruction refhost's creator is
// registered again.
template <typename Fake>
class ScopedFakeCodec {
 public:
  explicit ScopedFakeCodec(const CLSID& clsid) : clsid_(clsid), fake_(Fake::Create()) {
    served_->fake = ComPtr<IUnknown>(fake_->Identity());
    detail::Serve(clsid_, served_);
  }
  ScopedFakeCodec(const ScopedFakeCodec&) = delete;
  ScopedFakeCodec& operator=(const ScopedFakeCodec&) = delete;
  ~ScopedFakeCodec() { detail::Restore(clsid_); }

  Fake* operator->() const { return fake_.get(); }
  Fake& operator*() const { return *fake_.get(); }
  Fake* get() const { return fake_.get(); }
  // Objects created through the class id so far (failed ones included).
  int Creations() const { return served_->creations; }
  // Makes every later creation fail with hr (S_OK serves again).
  void FailCreation(HRESULT hr) { served_->failWith = hr; }
  // References to the fake held by others than this object (the component's).
  ULONG ForeignReferences() const {
    fake_->AddRef();
    return fake_->Release() - 2;
  }

 private:
  CLSID clsid_;
  ComPtr<Fake> fake_;
  std::shared_ptr<detail::Served> served_ = std::make_shared<detail::Served>();
};

// Serves CLSID_HostVideoCodec with a FakeVideoCodec for the scope.
class ScopedFakeVideoCodec : public ScopedFakeCodec<FakeVideoCodec> {
 public:
  ScopedFakeVideoCodec() : ScopedFakeCodec(CLSID_HostVideoCodec) {}
};

// Serves CLSID_HostAudioCodec with a FakeAudioCodec for the scope.
class ScopedFakeAudioCodec : public ScopedFakeCodec<FakeAudioCodec> {
 public:
  ScopedFakeAudioCodec() : ScopedFakeCodec(CLSID_HostAudioCodec) {}
};

}  // namespace fakes
