/*
 * Plays the host's video and audio codecs from a script and records what the component passes in.
 * For video, PutInput records a sample, turns it into an output through MakeOutput and queues it,
 * and GetOutput takes from that queue later, subject to the hold-back. For audio, Convert does it
 * all in one call. Most methods bump their call counter before anything can refuse or fail, so the
 * counters include failed calls. Serve puts a fake behind a class id, and Restore puts refhost's
 * creator back.
 */
#include "support/fake_codecs.h"

#include <new>

#include "platform/bstr.h"
#include "platform/class_table.h"
#include "refhost/inspect.h"
#include "refhost/media_objects.h"
#include "refhost/refhost.h"
#include "refhost/wave_format.h"

namespace fakes {
namespace {

using refhost::Inspect;
using refhost::Property;

// The transform filter a fake video codec hands out.
class FakeTransformFilter final : public refhost::ComObject<IHostVideoTransformFilter> {
 private:
  IUnknown* Find(REFIID riid) override { return riid == IID_IHostVideoTransformFilter ? Identity() : nullptr; }
};

// Writes to out at once, so callers check it for null first. An absent object counts as success
// with a null result; otherwise QueryInterface adds the reference that the receiver must release.
template <typename T>
HRESULT HandOut(const ComPtr<T>& object, IUnknown** out) {
  *out = nullptr;
  if (!object) return S_OK;
  return object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
}

}  // namespace

// ---------------------------------------------------------------------------
// FakeVideoCodec

ComPtr<FakeVideoCodec> FakeVideoCodec::Create() { return ComPtr<FakeVideoCodec>::Attach(new FakeVideoCodec()); }

IUnknown* FakeVideoCodec::Find(REFIID riid) { return riid == IID_IHostVideoCodec ? Identity() : nullptr; }

HRESULT FakeVideoCodec::GetState(LONG* out) {
  ++calls.getState;
  if (out == nullptr) return E_POINTER;
  *out = state;
  return S_OK;
}

// The id is recorded before the script is asked, so refused ids show up in codecIds as well.
HRESULT FakeVideoCodec::SetCodecId(LONG codecId) {
  ++calls.setCodecId;
  codecIds.push_back(codecId);
  return script.refusedCodecIds.count(codecId) != 0 ? E_FAIL : S_OK;
}

// A scripted failure leaves state and queue as they were. Success starts with an empty queue, but
// sampleInputs_ and outputsMade_ run on, so input numbers in the script count over the fake's
// whole life, not per session.
HRESULT FakeVideoCodec::BeginCompress() {
  ++calls.beginCompress;
  if (FAILED(script.beginCompressResult)) return script.beginCompressResult;
  state = 1;
  queue_.clear();
  draining_ = false;
  return script.beginCompressResult;
}

HRESULT FakeVideoCodec::EndCompress() {
  ++calls.endCompress;
  // Only a compressing codec goes back to 0; a stray EndCompress while decompressing is counted
  // but leaves state at 2. EndDecompress mirrors this.
  if (state == 1) state = 0;
  return S_OK;
}

HRESULT FakeVideoCodec::BeginDecompress() {
  ++calls.beginDecompress;
  if (FAILED(script.beginDecompressResult)) return script.beginDecompressResult;
  state = 2;
  queue_.clear();
  draining_ = false;
  return script.beginDecompressResult;
}

HRESULT FakeVideoCodec::EndDecompress() {
  ++calls.endDecompress;
  if (state == 2) state = 0;
  return S_OK;
}

// Copies the sample's values into a VideoInput instead of keeping the sample, so a test can read
// them after the component has released or reused it. A sample that lacks one of the interfaces
// leaves those fields at their defaults.
HRESULT FakeVideoCodec::PutInput(LONG flags, IUnknown* sample) {
  ++calls.putInput;
  VideoInput in;
  in.flags = flags;
  in.hasSample = sample != nullptr;
  if (sample != nullptr) {
    in.kind = Inspect(sample, Property::Kind);
    in.discontinuity = Inspect(sample, Property::Discontinuity);
    in.keyFrameFlag = Inspect(sample, Property::KeyFrameFlag);
    in.fourCC = Inspect(sample, Property::FourCC);
    ComPtr<IHostSample> s;
    if (SUCCEEDED(sample->QueryInterface(IID_IHostSample, s.put_void()))) {
      in.bytes = refhost::SampleBytes(s.get());
      s->get_StartTime(&in.start);
      s->get_Duration(&in.duration);
    }
    ComPtr<IHostPictureFrame> picture;
    if (SUCCEEDED(sample->QueryInterface(IID_IHostPictureFrame, picture.put_void()))) {
      picture->get_Width(&in.width);
      picture->get_Height(&in.height);
    }
  }
  // Recorded ahead of every scripted outcome, so inputs also lists end-of-stream calls and samples
  // that are about to fail.
  inputs.push_back(in);

  // Calls without a sample take no input number. Flags 1 lifts the hold-back until the next
  // accepted sample or the next successful Begin call.
  if (sample == nullptr) {
    if (flags == 1) draining_ = true;
    return S_OK;
  }
  // Failing samples use up a number too: with failingInputs {1} the second sample fails and the
  // third is still number 2.
  const int index = sampleInputs_++;
  // The flush comes before the failure check, so a discontinuous sample empties the queue even
  // when it is then refused.
  if (script.dropOnDiscontinuity && in.discontinuity == VARIANT_TRUE) queue_.clear();
  if (script.failingInputs.count(index) != 0) return script.putInputFailure;
  draining_ = false;
  if (script.produceOutputs) {
    ComPtr<IUnknown> out = MakeOutput(index);
    if (!out) return E_OUTOFMEMORY;
    queue_.push_back(out);
  }
  return S_OK;
}

// Makes a compressed frame while state is 1 and a picture in any other state, including 0, so a
// test need not call BeginDecompress to get pictures. A null result makes PutInput answer
// E_OUTOFMEMORY.
ComPtr<IUnknown> FakeVideoCodec::MakeOutput(int input) {
  // Key frames are spaced by outputs made, not by input number. With an interval of 3 and input 1
  // failing, inputs 0, 2, 3 and 4 become outputs 0, 1, 2 and 3, so inputs 0 and 4 give key frames.
  const int made = outputsMade_++;
  if (state == 1) {
    // By default input 258 gives the bytes 2, 1, 0, 0.
    const Bytes bytes = script.compressedBytes ? script.compressedBytes(input)
                                               : Bytes{static_cast<BYTE>(input), static_cast<BYTE>(input >> 8),
                                                       static_cast<BYTE>(input >> 16), static_cast<BYTE>(input >> 24)};
    const int interval = script.keyFrameInterval > 0 ? script.keyFrameInterval : 1;
    ComPtr<IHostCompressedFrame> frame = refhost::NewCompressedFrame(bytes, made % interval == 0);
    if (frame && script.compositionOffset) {
      frame.As<IHostCompositionOffset>()->put_CompositionOffset(script.compositionOffset(input));
    }
    return frame ? frame.As<IUnknown>() : ComPtr<IUnknown>();
  }
  ComPtr<IHostPictureFrame> picture = refhost::NewPictureFrame(script.pictureWidth, script.pictureHeight);
  if (!picture) return {};
  BYTE* data = nullptr;
  LONG capacity = 0;
  picture->get_Data(&data);
  picture->get_Capacity(&capacity);
  // Marks the picture with its input: number 258 stores 2 in the first byte and 1 in the second.
  // Numbers from 65536 on repeat earlier marks.
  if (capacity >= 2) {
    data[0] = static_cast<BYTE>(input);
    data[1] = static_cast<BYTE>(input >> 8);
  }
  return picture.As<IUnknown>();
}

HRESULT FakeVideoCodec::GetOutput(IUnknown** sample) {
  ++calls.getOutput;
  if (sample == nullptr) return E_POINTER;
  *sample = nullptr;
  // An empty queue is S_OK with a null sample, so callers must test the pointer and not just the
  // result.
  if (queue_.empty()) return S_OK;
  // With holdBack 2, two queued outputs give nothing and a third releases the oldest. Draining
  // skips this test, so the remaining ones come out too.
  if (!draining_ && static_cast<int>(queue_.size()) <= script.holdBack) return S_OK;
  *sample = queue_.front().Detach();
  // Detach has already passed the queue's reference to the caller, so popping the emptied entry
  // releases nothing.
  queue_.pop_front();
  return S_OK;
}

HRESULT FakeVideoCodec::GetOutputFormat(IUnknown** format) {
  ++calls.getOutputFormat;
  if (format == nullptr) return E_POINTER;
  *format = nullptr;
  if (script.outputFormat) {
    HandOut(script.outputFormat, format);
  } else if (script.outputFormatClass) {
    CoCreateInstance(*script.outputFormatClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                     reinterpret_cast<void**>(format));
  }
  return script.getOutputFormatResult;
}

// Takes a snapshot, so later changes to the format object don't alter the record. A null or
// foreign format is still recorded, with answersFormat false.
HRESULT FakeVideoCodec::SetInputFormat(IUnknown* format) {
  ++calls.setInputFormat;
  VideoFormatSeen seen;
  ComPtr<IHostVideoFormat> f;
  if (format != nullptr && SUCCEEDED(format->QueryInterface(IID_IHostVideoFormat, f.put_void()))) {
    seen.answersFormat = true;
    f->get_FourCC(&seen.fourCC);
    f->get_Width(&seen.width);
    f->get_Height(&seen.height);
    f->get_FrameRate(&seen.frameRate);
    f->get_BitRate(&seen.bitRate);
    seen.codecId = Inspect(format, Property::CodecId);
    ComPtr<IHostVideoFormatEx> ex;
    if (SUCCEEDED(format->QueryInterface(IID_IHostVideoFormatEx, ex.put_void()))) {
      CSafeArray bytes;
      // A null array leaves configBytes without a value, which lets a test tell it from an array
      // of no bytes.
      if (SUCCEEDED(ex->GetConfigBytes(bytes.put())) && bytes.get() != nullptr) {
        seen.configBytes = ByteArrayToVector(bytes.get());
      }
    }
  }
  inputFormats.push_back(seen);
  return S_OK;
}

HRESULT FakeVideoCodec::GetTransformFilter(IUnknown** filter) {
  ++calls.getTransformFilter;
  if (filter == nullptr) return E_POINTER;
  *filter = nullptr;
  if (!script.transformFilter) return S_OK;
  return HandOut(ComPtr<FakeTransformFilter>::Attach(new FakeTransformFilter()), filter);
}

// ---------------------------------------------------------------------------
// FakeAudioCodec

ComPtr<FakeAudioCodec> FakeAudioCodec::Create() { return ComPtr<FakeAudioCodec>::Attach(new FakeAudioCodec()); }

IUnknown* FakeAudioCodec::Find(REFIID riid) { return riid == IID_IHostAudioCodec ? Identity() : nullptr; }

HRESULT FakeAudioCodec::SetWorkParameter(LONG value) {
  ++calls.setWorkParameter;
  workParameters.push_back(value);
  return script.setWorkParameterResult;
}

HRESULT FakeAudioCodec::SetPcmFormat(LONG sampleRate, LONG channels, LONG bitsPerSample, LONG channelMask) {
  ++calls.setPcmFormat;
  pcmFormats.push_back({sampleRate, channels, bitsPerSample, channelMask});
  return script.setPcmFormatResult;
}

HRESULT FakeAudioCodec::SetTargetFormat(IUnknown* format) {
  ++calls.setTargetFormat;
  AudioFormatSeen seen;
  ComPtr<IHostAudioFormat> f;
  if (format != nullptr && SUCCEEDED(format->QueryInterface(IID_IHostAudioFormat, f.put_void()))) {
    seen.answersFormat = true;
    seen.clsid = refhost::ClassIdOf(format);
    f->get_FormatTag(&seen.formatTag);
    f->get_SampleRate(&seen.sampleRate);
    f->get_BitRate(&seen.bitRate);
    f->get_Channels(&seen.channels);
    f->get_BitsPerSample(&seen.bitsPerSample);
    f->get_ChannelMask(&seen.channelMask);
  }
  targetFormats.push_back(seen);
  return script.setTargetFormatResult;
}

HRESULT FakeAudioCodec::SetParameter(BSTR name, VARIANT value) {
  ++calls.setParameter;
  ParameterSeen seen;
  // The length comes from the BSTR itself, so embedded zero characters survive; a null name is
  // recorded as an empty one.
  seen.name = name ? std::u16string(AsU16(name), SysStringLen(name)) : std::u16string();
  // The caller still owns value and may clear it after the call, so the record needs its own copy.
  VariantCopy(&seen.value, &value);
  parameters.push_back(seen);
  return script.setParameterResult;
}

HRESULT FakeAudioCodec::Convert(IUnknown* input, IUnknown** output) {
  ++calls.convert;
  if (output == nullptr) return E_POINTER;
  *output = nullptr;
  AudioInput in;
  ComPtr<IHostSample> s;
  if (input != nullptr && SUCCEEDED(input->QueryInterface(IID_IHostSample, s.put_void()))) {
    in.bytes = refhost::SampleBytes(s.get());
    in.discontinuity = Inspect(input, Property::Discontinuity);
    s->get_StartTime(&in.start);
    s->get_Duration(&in.duration);
  }
  inputs.push_back(in);
  // Numbers every recorded input, null and foreign ones included, unlike the video fake, which
  // counts only calls with a sample.
  const int index = static_cast<int>(inputs.size()) - 1;
  if (script.failingInputs.count(index) != 0) return E_FAIL;

  std::optional<Bytes> bytes;
  const PcmFormatSeen pcm = pcmFormats.empty() ? PcmFormatSeen{44100, 2, 16, 3} : pcmFormats.back();
  // The script's convert function overrides silentInputs and framesPerInput, but failingInputs has
  // already been applied.
  if (script.convert) {
    bytes = script.convert(in, index);
  } else if (index >= script.silentInputs && script.framesPerInput > 0) {
    const refhost::WaveFormat header =
        refhost::PcmWaveFormat(pcm.sampleRate, pcm.channels, pcm.bitsPerSample, static_cast<DWORD>(pcm.channelMask));
    bytes = script.outputHeader ? *script.outputHeader : refhost::SerializeWaveFormat(header);
    // The PCM layout sets the amount of data even when outputHeader replaces the header. At 1152
    // frames of 16-bit stereo, 4 bytes each, 4608 bytes follow it, all 1 for input 0 and all 0 for
    // input 255.
    bytes->resize(bytes->size() + static_cast<std::size_t>(script.framesPerInput) * header.blockAlign,
                  static_cast<BYTE>(index + 1));
  }
  if (!bytes) return S_OK;

  ComPtr<IHostAudioBuffer> buffer = refhost::NewAudioBuffer(*bytes);
  if (!buffer) return E_OUTOFMEMORY;
  // By default 1152 frames at 44100 Hz last about 26.12 ms. Output from the script's convert
  // function gets this same figure, whatever its size, unless outputDuration is set.
  const double duration = script.outputDuration
                              ? *script.outputDuration
                              : (pcm.sampleRate > 0 ? script.framesPerInput * 1000.0 / pcm.sampleRate : 0.0);
  buffer->put_Duration(duration);
  return HandOut(buffer, output);
}

// ---------------------------------------------------------------------------
// Registration

namespace detail {

// The lambda shares ownership of served, so changes to failWith take effect on the next creation,
// and the record lives as long as the registration. Each creation yields the same fake, not a new
// one. The reference in served is one of the two that ForeignReferences subtracts.
void Serve(const CLSID& clsid, std::shared_ptr<Served> served) {
  RegisterClassObject(clsid, [served](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    ++served->creations;
    if (FAILED(served->failWith)) return served->failWith;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return served->fake->QueryInterface(riid, ppv);
  });
}

// Class ids other than the two codecs have no creator to return to here, so they are just
// unregistered.
void Restore(const CLSID& clsid) {
  if (clsid == CLSID_HostVideoCodec) {
    RegisterClassObject(clsid, refhost::CreateHostVideoCodec);
  } else if (clsid == CLSID_HostAudioCodec) {
    RegisterClassObject(clsid, refhost::CreateHostAudioCodec);
  } else {
    UnregisterClassObject(clsid);
  }
}

}  // namespace detail
}  // namespace fakes
