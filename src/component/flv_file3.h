// CFLVFile3: the one object class of the component. It serves one FLV file
// at a time, opened for reading or created for writing. The interface
// methods are defined beside the subsystem they belong to (opening, reading,
// seeking, writing, settings); this file declares them all, with the
// internal operations the subsystems share. Reference counting, aggregation
// and the catch-all edge of every method are the creatable object's
// (com/flv_file3_object.h), which derives from this class.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "com/connection_point.h"
#include "component/error_table.h"
#include "component/file_state.h"
#include "voziridarud3/voziridarud3.h"

class CFLVFile3 : public IFLVFile3,
                        public COrvoATLError,
                        public IConnectionPointContainer,
                        public IProvideClassInfo2,
                        public CFLVFileState {
 public:
  // The interfaces QueryInterface answers besides IUnknown, in its order;
  // AddRefs the one it hands out. E_NOINTERFACE (and null) for any other.
  HRESULT InternalQueryInterface(REFIID riid, void** ppv);

  // IDispatch: minimal; no method is reachable by name or dispatch id.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                          DISPID* rgDispId) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  // IOrvoVideoFileTemplate
  HRESULT STDMETHODCALLTYPE get_Status(LONG* status) override;
  HRESULT STDMETHODCALLTYPE OpenFile(BSTR fileName) override;
  HRESULT STDMETHODCALLTYPE CreateVideoFile(BSTR fileName) override;
  HRESULT STDMETHODCALLTYPE CloseFile() override;
  HRESULT STDMETHODCALLTYPE SetAddParam(BSTR ParamName, VARIANT ParamValue) override;
  HRESULT STDMETHODCALLTYPE GetAddParam(BSTR ParamName, VARIANT* ParamValue) override;
  HRESULT STDMETHODCALLTYPE ReadVideo(IUnknown** pVideo) override;
  HRESULT STDMETHODCALLTYPE ReadAudio(double Duration, IUnknown** pAudio) override;
  HRESULT STDMETHODCALLTYPE ReadAudioSamples(LONG nSamples, IUnknown** pAudio) override;
  HRESULT STDMETHODCALLTYPE ReadData(IUnknown** pData) override;
  HRESULT STDMETHODCALLTYPE WriteVideo(IUnknown* pVideo) override;
  HRESULT STDMETHODCALLTYPE WriteAudio(IUnknown* pAudio) override;
  HRESULT STDMETHODCALLTYPE WriteData(IUnknown* pData) override;
  HRESULT STDMETHODCALLTYPE get_SeekEnabled(VARIANT_BOOL* enabled) override;
  HRESULT STDMETHODCALLTYPE get_SeekMode(LONG* mode) override;
  HRESULT STDMETHODCALLTYPE put_SeekMode(LONG mode) override;
  HRESULT STDMETHODCALLTYPE Seek(double nVal) override;
  HRESULT STDMETHODCALLTYPE SkipVideo(double nVal) override;
  HRESULT STDMETHODCALLTYPE SkipAudio(double nVal) override;
  HRESULT STDMETHODCALLTYPE SkipData(double nVal) override;
  HRESULT STDMETHODCALLTYPE get_CompressedVideo(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_CompressedVideo(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_CompressedAudio(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_CompressedAudio(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_CompressedData(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_CompressedData(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_videoFormat(IUnknown** format) override;
  HRESULT STDMETHODCALLTYPE put_videoFormat(IUnknown* format) override;
  HRESULT STDMETHODCALLTYPE get_audioFormat(IUnknown** format) override;
  HRESULT STDMETHODCALLTYPE put_audioFormat(IUnknown* format) override;
  HRESULT STDMETHODCALLTYPE get_dataFormat(IUnknown** format) override;
  HRESULT STDMETHODCALLTYPE put_dataFormat(IUnknown* format) override;
  HRESULT STDMETHODCALLTYPE get_videoCurrentTime(double* ms) override;
  HRESULT STDMETHODCALLTYPE get_audioCurrentTime(double* ms) override;
  HRESULT STDMETHODCALLTYPE get_dataCurrentTime(double* ms) override;
  HRESULT STDMETHODCALLTYPE get_videoDuration(double* ms) override;
  HRESULT STDMETHODCALLTYPE get_audioDuration(double* ms) override;
  HRESULT STDMETHODCALLTYPE get_dataDuration(double* ms) override;
  HRESULT STDMETHODCALLTYPE get_videoTracksCount(LONG* count) override;
  HRESULT STDMETHODCALLTYPE put_videoTracksCount(LONG count) override;
  HRESULT STDMETHODCALLTYPE get_audioTracksCount(LONG* count) override;
  HRESULT STDMETHODCALLTYPE put_audioTracksCount(LONG count) override;
  HRESULT STDMETHODCALLTYPE get_dataTracksCount(LONG* count) override;
  HRESULT STDMETHODCALLTYPE put_dataTracksCount(LONG count) override;
  HRESULT STDMETHODCALLTYPE get_videoTrackNumber(LONG* number) override;
  HRESULT STDMETHODCALLTYPE put_videoTrackNumber(LONG number) override;
  HRESULT STDMETHODCALLTYPE get_audioTrackNumber(LONG* number) override;
  HRESULT STDMETHODCALLTYPE put_audioTrackNumber(LONG number) override;
  HRESULT STDMETHODCALLTYPE get_dataTrackNumber(LONG* number) override;
  HRESULT STDMETHODCALLTYPE put_dataTrackNumber(LONG number) override;
  HRESULT STDMETHODCALLTYPE get_availableVideoFormatsCount(LONG* count) override;
  HRESULT STDMETHODCALLTYPE get_availableVideoFormat(LONG Index, IUnknown** format) override;
  HRESULT STDMETHODCALLTYPE get_availableAudioFormatsCount(LONG* count) override;
  HRESULT STDMETHODCALLTYPE get_availableAudioFormat(LONG Index, IUnknown** format) override;
  HRESULT STDMETHODCALLTYPE get_availableDataFormatsCount(LONG* count) override;
  HRESULT STDMETHODCALLTYPE get_availableDataFormat(LONG Index, IUnknown** format) override;
  HRESULT STDMETHODCALLTYPE get_VideoFrameTrasformFilter(IUnknown** filter) override;
  HRESULT STDMETHODCALLTYPE get_ExtraData(IUnknown** data) override;
  HRESULT STDMETHODCALLTYPE put_ExtraData(IUnknown* data) override;
  HRESULT STDMETHODCALLTYPE get_ExtraDataEnabled(VARIANT_BOOL* enabled) override;
  HRESULT STDMETHODCALLTYPE put_ExtraDataEnabled(VARIANT_BOOL enabled) override;

  // IConnectionPointContainer
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

  // IProvideClassInfo2
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** ppTI) override;
  HRESULT STDMETHODCALLTYPE GetGUID(DWORD dwGuidKind, GUID* pGUID) override;

  // --- Internal operations, called under the lock the caller holds. ---

  // The closed state of both stream records and the per-file members;
  // releases the host objects the records hold.
  void ResetState() { ::ResetState(*this); }

  // Fires ProcessVideoFile on every connected sink; Cancel is in/out.
  void FireProcessVideoFile(LONG id, LONG percent, SHORT* cancel);

  // Opening: the tag scan and the AAC set-up.
  HRESULT ScanFile();
  void SetUpAac();

  // Format set-up at the end of opening: 0 when the stream is usable.
  LONG SetUpAudioDecoder();
  LONG SetUpVideoDecoder();

  // Reading video.
  HRESULT BuildVideoFrame(ComPtr<IHostVideoFrame>& frame);
  // The steps of BuildVideoFrame. ReadVideoEntry: the frame of an index
  // entry, null where the tag gives none. BuildVideoSample: the sample of
  // dataLength payload bytes from elementData or, when that is null, from
  // the file at filePosition; false when fewer arrived from the file than
  // it held at opening. HandOverVideoSample: the sample as it is or
  // decoded, by the stream's choice. DrainVideoDecoder: what the decoder
  // still holds at the end of the index.
  HRESULT ReadVideoEntry(const _StreamDataVideo& entry, ComPtr<IHostVideoFrame>& frame);
  bool BuildVideoSample(const _StreamDataVideo& entry, std::int32_t dataLength, const std::uint8_t* elementData,
                        std::int64_t filePosition, ComPtr<IHostVideoFrame>& frame, HRESULT& result);
  HRESULT HandOverVideoSample(const ComPtr<IHostCompressedFrame>& sample, HRESULT result,
                              ComPtr<IHostVideoFrame>& frame);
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
  // The host buffer of a tag: header, the ADTS header for AAC, and the
  // dataLength bytes of data from elementData or, when that is null, from
  // the file at filePosition; shortRead when fewer arrived from the file
  // than it held at opening. S_FALSE when the host gives no buffer.
  HRESULT FillAudioTagBuffer(std::span<const std::uint8_t> header, std::int32_t dataLength,
                             const std::uint8_t* elementData, std::int64_t filePosition,
                             ComPtr<IHostAudioBuffer>& buffer, bool& shortRead);

  // Seeking.
  void SeekVideo(double t);
  void SeekAudio(double t);

  // Writing.
  // The onMetaData tag at the output position; false when it was not written.
  bool WriteMetaData();
  HRESULT SetUpVideoEncoder();
  // One video tag whose data is prefix followed by data; both are borrowed.
  bool WriteVideoTag(const std::uint8_t* data, std::uint32_t length, int kind, double time,
                     std::span<const std::uint8_t> prefix = {});
  HRESULT SetUpAudioEncoder();
  // One audio tag whose data is prefix followed by data; both are borrowed.
  bool WriteAudioTag(const std::uint8_t* data, std::int32_t length, double time,
                     std::span<const std::uint8_t> prefix = {});
  // Writes one audio buffer (wave header + payload) as tags; the shared part
  // of WriteAudio and of the encoder drain at close.
  HRESULT WriteAudioBuffer(IHostAudioBuffer* buffer);
  // The AAC payload of such a buffer, one tag per ADTS frame (after the
  // sequence header of compressed input); false when a tag was not written.
  bool WriteAacFrames(const std::uint8_t* payload, std::size_t bytes, double duration);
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
  HRESULT WriteAudioSample(IUnknown* pAudio);
  // Remembers a failed write for CloseFile; returns hr.
  HRESULT NoteWriteResult(HRESULT hr);

  // Settings: the settings XML for the open file (E_FAIL when the index
  // cannot be archived).
  HRESULT MakeSettingsXml(std::u16string& out);
  // The "VideoStartTime"/"AudioStartTime" parameters: the time of the
  // stream's first tag while writing; E_INVALIDARG for a value that is no
  // tag time, "Invalid operation." once the stream has begun or when not
  // writing.
  HRESULT SetStartTime(bool video, VARIANT value);

  // The plain state, for tests and the subsystem functions.
  CFLVFileState& State() { return *this; }
  // This object as its own interface, for the calls that must go through it.
  IFLVFile3* Self() { return this; }

 protected:
  CFLVFile3();
  ~CFLVFile3();
  HRESULT FinalConstruct();
  void FinalRelease();

 private:
  std::unique_ptr<CConnectionPoint> eventsPoint_;
  std::unique_ptr<CConnectionPoint> propertyNotifyPoint_;
};
