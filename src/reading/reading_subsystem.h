// Reading an open file: the decoder set-ups at the end of opening, the
// format properties, video and audio reading, seeking and skipping.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "component/subsystem.h"
#include "host/host_interfaces.h"

struct DirectData;

class CReadingSubsystem : public CFLVFileSubsystem {
 public:
  using CFLVFileSubsystem::CFLVFileSubsystem;

  // The object's interface methods of this subsystem.
  HRESULT ReadVideo(IUnknown** pVideo);
  HRESULT ReadAudio(double Duration, IUnknown** pAudio);
  HRESULT ReadAudioSamples(LONG nSamples, IUnknown** pAudio);
  HRESULT get_SeekEnabled(VARIANT_BOOL* enabled);
  HRESULT get_SeekMode(LONG* mode);
  HRESULT put_SeekMode(LONG mode);
  HRESULT Seek(double nVal);
  HRESULT SkipVideo(double nVal);
  HRESULT SkipAudio(double nVal);
  HRESULT get_CompressedVideo(VARIANT_BOOL* value);
  HRESULT put_CompressedVideo(VARIANT_BOOL value);
  HRESULT get_CompressedAudio(VARIANT_BOOL* value);
  HRESULT put_CompressedAudio(VARIANT_BOOL value);
  HRESULT get_videoFormat(IUnknown** format);
  HRESULT put_videoFormat(IUnknown* format);
  HRESULT get_audioFormat(IUnknown** format);
  HRESULT put_audioFormat(IUnknown* format);
  HRESULT get_availableVideoFormatsCount(LONG* count);
  HRESULT get_availableVideoFormat(LONG Index, IUnknown** format);
  HRESULT get_availableAudioFormatsCount(LONG* count);
  HRESULT get_availableAudioFormat(LONG Index, IUnknown** format);
  HRESULT get_VideoFrameTrasformFilter(IUnknown** filter);

  // Format set-up at the end of opening: 0 when the stream is usable.
  LONG SetUpAudioDecoder();
  LONG SetUpVideoDecoder();

 private:
  // Reading video.
  HRESULT BuildVideoFrame(ComPtr<IHostVideoFrame>& frame);
  // The steps of BuildVideoFrame. BuildVideoSample: the sample of
  // dataLength payload bytes from elementData or, when that is null, from
  // the file at filePosition; false when fewer arrived from the file than
  // it held at opening, and the frame it makes: the sample as it is or
  // decoded (DecodeVideoSample, kept apart so that the compressed
  // hand-over stays small), by the stream's choice. DrainVideoDecoder:
  // what the decoder still holds at the end of the index.
  bool BuildVideoSample(const _StreamDataVideo& entry, std::int32_t dataLength, const std::uint8_t* elementData,
                        std::int64_t filePosition, ComPtr<IHostVideoFrame>& frame, HRESULT& result);
  HRESULT DecodeVideoSample(IHostCompressedFrame* sample, HRESULT result, ComPtr<IHostVideoFrame>& frame);
  HRESULT DrainVideoDecoder(ComPtr<IHostVideoFrame>& delivered);
  ComPtr<IHostVideoFrame> MakeBlackFrame(double start, double duration);

  // Reading audio.
  HRESULT ReadAudioTag(ComPtr<IHostAudioBuffer>& buffer);
  // ReadAudioSamples' answers: bytes of silence before the first tag, or n
  // decoded frames joined from the leftover and the next tags.
  HRESULT DeliverSilence(const std::vector<std::uint8_t>& header, std::int64_t bytes, double duration,
                         IUnknown** pAudio);
  HRESULT DeliverPcmFrames(const std::vector<std::uint8_t>& header, std::int64_t n, std::int64_t frameBytes,
                           IUnknown** pAudio);
  // Decoded bytes of the next tags after a header of headerLength, up to r
  // of them at out; what a tag brings beyond them is kept as leftover.
  // False when memory for the leftover runs out.
  bool FillFromAudioTags(std::int64_t headerLength, std::uint8_t*& out, std::int64_t& r);
  HRESULT BuildAudioTagBuffer(std::uint32_t index, ComPtr<IHostAudioBuffer>& buffer);
  // BuildAudioTagBuffer of a tag whose data an element reads: any tag whose
  // data does not lie wholly in the file, or, given cameShort, one whose data
  // left there came short.
  HRESULT BuildAudioTagBufferOfElement(const _StreamDataAudio& entry, const DirectData* cameShort,
                                       ComPtr<IHostAudioBuffer>& buffer);
  // Seeking.
  void SeekVideo(double t);
  void SeekAudio(double t);
};
