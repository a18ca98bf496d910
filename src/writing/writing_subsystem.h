// Writing a file: creating it, its video and audio tags, the metadata tag
// and the close that finishes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "component/subsystem.h"
#include "host/host_interfaces.h"

class CWritingSubsystem : public CFLVFileSubsystem {
 public:
  using CFLVFileSubsystem::CFLVFileSubsystem;

  // The object's interface methods of this subsystem.
  HRESULT CreateVideoFile(BSTR fileName);
  HRESULT CloseFile();
  HRESULT WriteVideo(IUnknown* pVideo);
  HRESULT WriteAudio(IUnknown* pAudio);

 private:
  // The members declared inline run for every tag: each is defined, and
  // called only, in the file of its stream (write_audio.cpp, write_video.cpp).

  // The onMetaData tag at the output position; false when it was not written.
  bool WriteMetaData();
  HRESULT SetUpVideoEncoder();
  // One video tag whose data is prefix followed by data; both are borrowed.
  inline bool WriteVideoTag(const std::uint8_t* data, std::uint32_t length, int kind, double time,
                     std::span<const std::uint8_t> prefix = {});
  HRESULT SetUpAudioEncoder();
  // One audio tag whose data is prefix followed by data; both are borrowed.
  bool WriteAudioTag(const std::uint8_t* data, std::int32_t length, double time,
                     std::span<const std::uint8_t> prefix = {});
  // The same with the flags byte of the stream's audio tags at hand.
  inline bool WriteAudioTag(std::uint8_t flags, const std::uint8_t* data, std::int32_t length, double time,
                     std::span<const std::uint8_t> prefix);
  // The flags byte of an audio tag, from the stream's description.
  inline std::uint8_t AudioTagFlags() const;
  // Writes one audio buffer (wave header + payload) as tags; the shared part
  // of WriteAudio and of the encoder drain at close.
  HRESULT WriteAudioBuffer(IHostAudioBuffer* buffer);
  // The AAC payload of such a buffer, one tag per ADTS frame (after the
  // sequence header of compressed input); false when a tag was not written.
  inline bool WriteAacFrames(const std::uint8_t* payload, std::size_t bytes, double duration);
  // Writes what the encoders still hold (end of stream) before the file is
  // finalised; false when some of it could not be written.
  bool DrainEncoders();
  bool DrainAudioEncoder();
  // Keeps the wave header of a buffer handed to the audio encoder for the
  // end-of-stream buffer of the drain.
  void RememberEncoderInput(IUnknown* input);
  // Finalises or closes the open file before a new one is created, keeping
  // the stream description the host gave for the new file.
  void CloseForNewFile();
  // Finalises the file being written, if any: drains the encoders, rewrites
  // the metadata tag in place and closes the file, all with the description
  // the file was written with; the records keep what the host set since.
  // False when the file is incomplete: a write since its creation, the
  // drain, the metadata rewrite, the final flush or the close failed.
  bool FinishWrittenFile();
  // WriteVideo and WriteAudio under the lock the caller holds.
  HRESULT WriteVideoSample(IUnknown* pVideo);
  // The steps of WriteVideoSample: a frame that arrives compressed, or one
  // for the encoder, with a tag per encoded sample; FinishVideoWrite records
  // the stream's new length and gives the call's result.
  HRESULT WriteCompressedFrame(const ComPtr<IHostVideoFrame>& frame, double duration);
  HRESULT EncodeFrame(const ComPtr<IHostVideoFrame>& frame, double start, double duration);
  HRESULT FinishVideoWrite(bool failed, bool offsetRefused);
  // What became of a sample the encoder produced.
  enum class EncodedWrite { kWritten, kFailed, kNotASample, kOffsetRefused };
  // Writes the tag of a sample the encoder produced.
  EncodedWrite WriteEncodedSample(const ComPtr<IUnknown>& output);
  inline HRESULT WriteAudioSample(IUnknown* pAudio);
  // Remembers a failed write for CloseFile; returns hr. Inline: every write
  // passes here, and nearly all succeed.
  HRESULT NoteWriteResult(HRESULT hr) {
    if (FAILED(hr)) NoteFailedWrite(hr);
    return hr;
  }
  void NoteFailedWrite(HRESULT hr);
};
