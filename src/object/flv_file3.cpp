/*
 * Implements the COM side of an FLV file object: interface lookup, type information, connection
 * points and a thin layer of interface methods. Calls that open, read, write or set parameters go
 * straight to one of four subsystem members, which work on the state this object inherits; the
 * stream properties answered here read that same state. FinalConstruct creates the mutex and both
 * connection points, so it has to run before events can reach anyone, and FinalRelease undoes it.
 * Progress travels the other way: the scan of a file being opened calls FireProcessVideoFile,
 * which asks the connected sinks and brings back their cancel value.
 */
#include "object/flv_file3.h"

#include "component/guard.h"
#include "object/enumerator.h"
#include "object/type_library.h"
#include "platform/variant.h"

CFLVFile3::CFLVFile3() : COrvoATLError(CLSID_CFLVFile3, IID_IFLVFile3) {
  // The buffer must start zeroed: SetUpAac works out the average byte rate only when it finds that
  // field 0.
  audioStream.waveFormat.fill(0);
  ::ResetState(*this);
}

CFLVFile3::~CFLVFile3() = default;

HRESULT CFLVFile3::FinalConstruct() {
  // A missing mutex is not an error: the methods then run without exclusion.
  mutex = CreatePlatformMutex();
  availableVideoFourCCs = {MakeFourCC("H263"), MakeFourCC("avc1"), MakeFourCC("SCRE")};
  availableAudioTags = {kWaveFormatPcm, kWaveFormatMp3, kWaveFormatAac};
  seekMode = 0;
  // Each point is tied to one interface id, the one FindConnectionPoint later compares with the id
  // it is asked for.
  eventsPoint_ = std::make_unique<CConnectionPoint>(this, DIID__IFLVFile3Events);
  propertyNotifyPoint_ = std::make_unique<CConnectionPoint>(this, IID_IPropertyNotifySink);
  return S_OK;
}

// The order matters: the file is closed while the mutex and both points still exist, then the
// sinks are let go, and the mutex goes last because the earlier steps may still need it.
void CFLVFile3::FinalRelease() {
  Self()->CloseFile();
  if (eventsPoint_) eventsPoint_->UnadviseAll();
  if (propertyNotifyPoint_) propertyNotifyPoint_->UnadviseAll();
  if (mutex != nullptr) {
    ClosePlatformMutex(mutex);
    // Nulling the handle keeps a second call from closing it twice.
    mutex = nullptr;
  }
}

HRESULT CFLVFile3::InternalQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // Each base interface sits at its own address inside the object and a void pointer carries no
  // adjustment, so every branch must cast to the interface asked for. One pointer serves these
  // three ids because the other two are bases of IFLVFile3.
  if (riid == IID_IFLVFile3 || riid == IID_IOrvoVideoFileTemplate || riid == IID_IDispatch) {
    *ppv = static_cast<IFLVFile3*>(this);
  } else if (riid == IID_IConnectionPointContainer) {
    *ppv = static_cast<IConnectionPointContainer*>(this);
  } else if (riid == IID_IProvideClassInfo2 || riid == IID_IProvideClassInfo) {
    *ppv = static_cast<IProvideClassInfo2*>(this);
  } else {
    // IID_IUnknown ends here too, so the caller has to answer it itself.
    return E_NOINTERFACE;
  }
  // Through the interface: an aggregated object counts on its outer object.
  static_cast<IUnknown*>(*ppv)->AddRef();
  return S_OK;
}

// --- IDispatch ---

HRESULT CFLVFile3::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo == nullptr) return E_POINTER;
  // The count is found by trying: 1 when index 0 yields type information, else 0. Where the module
  // carries no type library, ModuleTypeInfo fails and the answer is 0, still with S_OK.
  ComPtr<ITypeInfo> info;
  *pctinfo = SUCCEEDED(GetTypeInfo(0, 0, info.put())) && info ? 1 : 0;
  return S_OK;
}

HRESULT CFLVFile3::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) {
  // The index is tested first, so a bad index with a null pointer reports DISP_E_BADINDEX, and
  // *ppTInfo is then left untouched.
  if (iTInfo != 0) return DISP_E_BADINDEX;
  if (ppTInfo == nullptr) return E_POINTER;
  return ModuleTypeInfo(IID_IFLVFile3, ppTInfo);
}

HRESULT CFLVFile3::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return DISP_E_UNKNOWNNAME; }

HRESULT CFLVFile3::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO*,
                          UINT*) {
  if (pDispParams == nullptr) return DISP_E_BADVARTYPE;
  if (pDispParams->cNamedArgs != 0) return DISP_E_BADPARAMCOUNT;
  // VariantClear frees what the variant holds, so the caller must pass an initialised one; it
  // comes back empty alongside the error. The two refusals above leave it as it was.
  if (pVarResult != nullptr) VariantClear(pVarResult);
  return DISP_E_MEMBERNOTFOUND;
}

// --- Connection points and class information ---

HRESULT CFLVFile3::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = nullptr;
  // These are borrowed pointers; the unique_ptr members remain the owners.
  std::vector<IConnectionPoint*> points;
  if (eventsPoint_) points.push_back(eventsPoint_.get());
  if (propertyNotifyPoint_) points.push_back(propertyNotifyPoint_.get());
  return CEnumConnectionPoints::Create(static_cast<IConnectionPointContainer*>(this), points, ppEnum);
}

HRESULT CFLVFile3::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (ppCP == nullptr) return E_POINTER;
  *ppCP = nullptr;
  CConnectionPoint* point = nullptr;
  if (eventsPoint_ && riid == eventsPoint_->Iid()) point = eventsPoint_.get();
  if (propertyNotifyPoint_ && riid == propertyNotifyPoint_->Iid()) point = propertyNotifyPoint_.get();
  // *ppCP is already null at this point, so a caller that ignores the error finds no stale
  // pointer.
  if (point == nullptr) return CONNECT_E_NOCONNECTION;
  *ppCP = point;
  // This reference belongs to the caller, who must release it.
  point->AddRef();
  return S_OK;
}

// Asks for the description of the class, where GetTypeInfo asks for that of the interface; the
// null check on ppTI is ModuleTypeInfo's.
HRESULT CFLVFile3::GetClassInfo(ITypeInfo** ppTI) { return ModuleTypeInfo(CLSID_CFLVFile3, ppTI); }

HRESULT CFLVFile3::GetGUID(DWORD dwGuidKind, GUID* pGUID) {
  if (pGUID == nullptr) return E_POINTER;
  // The id given for this one kind is the id of the event point, so a host can pass it on to
  // FindConnectionPoint.
  if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
  *pGUID = DIID__IFLVFile3Events;
  return S_OK;
}

// All sinks share the one cancel variable: a later sink sees what an earlier one wrote and may
// overwrite it, so the last write counts. The loop does not stop at a cancel; ScanFile tests the
// value after the call and takes anything but 0 as a cancel.
void CFLVFile3::FireProcessVideoFile(LONG id, LONG percent, SHORT* cancel) {
  if (!eventsPoint_) return;
  for (const ComPtr<IUnknown>& sink : eventsPoint_->Sinks()) {
    // Sinks are held as IUnknown, and one that offers no IDispatch is passed over.
    auto dispatch = sink.As<IDispatch>();
    if (!dispatch) continue;
    // Arguments go in reverse order: rgvarg[0] is the last parameter.
    VARIANT args[3];
    for (VARIANT& v : args) VariantInit(&v);
    // For id 0 and percent 42, args[2] holds 0, args[1] holds 42 and args[0] points at the
    // caller's cancel variable. None of them owns memory, so nothing needs clearing afterwards.
    args[2].vt = VT_I4;
    args[2].lVal = id;
    args[1].vt = VT_I4;
    args[1].lVal = percent;
    args[0].vt = VT_I2 | VT_BYREF;
    args[0].piVal = cancel;
    DISPPARAMS params{args, nullptr, 3, 0};
    // The result is ignored, so a sink that fails does not keep the others from being told.
    dispatch->Invoke(kDispIdProcessVideoFile, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  }
}

// --- The subsystems' methods ---

HRESULT CFLVFile3::OpenFile(BSTR fileName) { return opening_.OpenFile(fileName); }
HRESULT CFLVFile3::ReadVideo(IUnknown** pVideo) { return reading_.ReadVideo(pVideo); }
HRESULT CFLVFile3::ReadAudio(double Duration, IUnknown** pAudio) { return reading_.ReadAudio(Duration, pAudio); }
HRESULT CFLVFile3::ReadAudioSamples(LONG nSamples, IUnknown** pAudio) {
  return reading_.ReadAudioSamples(nSamples, pAudio);
}
HRESULT CFLVFile3::get_SeekEnabled(VARIANT_BOOL* enabled) { return reading_.get_SeekEnabled(enabled); }
HRESULT CFLVFile3::get_SeekMode(LONG* mode) { return reading_.get_SeekMode(mode); }
HRESULT CFLVFile3::put_SeekMode(LONG mode) { return reading_.put_SeekMode(mode); }
HRESULT CFLVFile3::Seek(double nVal) { return reading_.Seek(nVal); }
HRESULT CFLVFile3::SkipVideo(double nVal) { return reading_.SkipVideo(nVal); }
HRESULT CFLVFile3::SkipAudio(double nVal) { return reading_.SkipAudio(nVal); }
HRESULT CFLVFile3::get_CompressedVideo(VARIANT_BOOL* value) { return reading_.get_CompressedVideo(value); }
HRESULT CFLVFile3::put_CompressedVideo(VARIANT_BOOL value) { return reading_.put_CompressedVideo(value); }
HRESULT CFLVFile3::get_CompressedAudio(VARIANT_BOOL* value) { return reading_.get_CompressedAudio(value); }
HRESULT CFLVFile3::put_CompressedAudio(VARIANT_BOOL value) { return reading_.put_CompressedAudio(value); }
HRESULT CFLVFile3::get_videoFormat(IUnknown** format) { return reading_.get_videoFormat(format); }
HRESULT CFLVFile3::put_videoFormat(IUnknown* format) { return reading_.put_videoFormat(format); }
HRESULT CFLVFile3::get_audioFormat(IUnknown** format) { return reading_.get_audioFormat(format); }
HRESULT CFLVFile3::put_audioFormat(IUnknown* format) { return reading_.put_audioFormat(format); }
HRESULT CFLVFile3::get_availableVideoFormatsCount(LONG* count) {
  return reading_.get_availableVideoFormatsCount(count);
}
HRESULT CFLVFile3::get_availableVideoFormat(LONG Index, IUnknown** format) {
  return reading_.get_availableVideoFormat(Index, format);
}
HRESULT CFLVFile3::get_availableAudioFormatsCount(LONG* count) {
  return reading_.get_availableAudioFormatsCount(count);
}
HRESULT CFLVFile3::get_availableAudioFormat(LONG Index, IUnknown** format) {
  return reading_.get_availableAudioFormat(Index, format);
}
HRESULT CFLVFile3::get_VideoFrameTrasformFilter(IUnknown** filter) {
  return reading_.get_VideoFrameTrasformFilter(filter);
}
HRESULT CFLVFile3::CreateVideoFile(BSTR fileName) { return writing_.CreateVideoFile(fileName); }
// Serves files opened for reading as well: opening calls it to clear away the former file, and
// FinalRelease calls it at the end.
HRESULT CFLVFile3::CloseFile() { return writing_.CloseFile(); }
HRESULT CFLVFile3::WriteVideo(IUnknown* pVideo) { return writing_.WriteVideo(pVideo); }
HRESULT CFLVFile3::WriteAudio(IUnknown* pAudio) { return writing_.WriteAudio(pAudio); }
HRESULT CFLVFile3::SetAddParam(BSTR ParamName, VARIANT ParamValue) {
  return settings_.SetAddParam(ParamName, ParamValue);
}
HRESULT CFLVFile3::GetAddParam(BSTR ParamName, VARIANT* ParamValue) {
  return settings_.GetAddParam(ParamName, ParamValue);
}

// --- Status and stream properties ---

HRESULT CFLVFile3::get_Status(LONG* value) {
  // OpenFile holds this mutex for its whole run, so another thread asking meanwhile waits and gets
  // the status the open ended with.
  CMutexLock lock(mutex);
  if (value == nullptr) return E_POINTER;
  *value = status;
  return S_OK;
}

// This and the other video and audio getters below copy the field without taking the mutex, so
// they do not wait for a running open.
HRESULT CFLVFile3::get_videoCurrentTime(double* ms) {
  if (ms == nullptr) return E_POINTER;
  *ms = videoStream.currentTime;
  return S_OK;
}
HRESULT CFLVFile3::get_audioCurrentTime(double* ms) {
  if (ms == nullptr) return E_POINTER;
  *ms = audioStream.currentTime;
  return S_OK;
}
HRESULT CFLVFile3::get_videoDuration(double* ms) {
  if (ms == nullptr) return E_POINTER;
  *ms = videoStream.duration;
  return S_OK;
}
HRESULT CFLVFile3::get_audioDuration(double* ms) {
  if (ms == nullptr) return E_POINTER;
  *ms = audioStream.duration;
  return S_OK;
}

// A successful open stores 1 for a stream it can serve and 0 for one that is absent or whose
// decoder set-up failed.
HRESULT CFLVFile3::get_videoTracksCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = videoStream.tracksCount;
  return S_OK;
}
HRESULT CFLVFile3::put_videoTracksCount(LONG count) {
  // Stored unchecked, and the index entries stay as they are; the next successful open overwrites
  // it.
  videoStream.tracksCount = count;
  return S_OK;
}
HRESULT CFLVFile3::get_audioTracksCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = audioStream.tracksCount;
  return S_OK;
}
HRESULT CFLVFile3::put_audioTracksCount(LONG count) {
  audioStream.tracksCount = count;
  return S_OK;
}
// After a successful open this is 0 for a usable stream and -1 for none.
HRESULT CFLVFile3::get_videoTrackNumber(LONG* number) {
  if (number == nullptr) return E_POINTER;
  *number = videoStream.trackNumber;
  return S_OK;
}
HRESULT CFLVFile3::put_videoTrackNumber(LONG number) {
  videoStream.trackNumber = number;
  return S_OK;
}
HRESULT CFLVFile3::get_audioTrackNumber(LONG* number) {
  if (number == nullptr) return E_POINTER;
  *number = audioStream.trackNumber;
  return S_OK;
}
HRESULT CFLVFile3::put_audioTrackNumber(LONG number) {
  audioStream.trackNumber = number;
  return S_OK;
}

// --- The data stream and the extra data: not supported, do nothing. ---

HRESULT CFLVFile3::ReadData(IUnknown**) { return S_OK; }
HRESULT CFLVFile3::WriteData(IUnknown*) { return S_OK; }
HRESULT CFLVFile3::SkipData(double) { return S_OK; }
HRESULT CFLVFile3::get_dataFormat(IUnknown** format) {
  // Unlike the video and audio getters, these accept a null pointer and still return S_OK. Where
  // there is a pointer, it must be written: the caller sees success and will use the value.
  if (format != nullptr) *format = nullptr;
  return S_OK;
}
HRESULT CFLVFile3::put_dataFormat(IUnknown*) { return S_OK; }
HRESULT CFLVFile3::get_dataCurrentTime(double* ms) {
  if (ms != nullptr) *ms = 0.0;
  return S_OK;
}
HRESULT CFLVFile3::get_dataDuration(double* ms) {
  if (ms != nullptr) *ms = 0.0;
  return S_OK;
}
HRESULT CFLVFile3::get_dataTracksCount(LONG* count) {
  if (count != nullptr) *count = 0;
  return S_OK;
}
HRESULT CFLVFile3::put_dataTracksCount(LONG) { return S_OK; }
HRESULT CFLVFile3::get_dataTrackNumber(LONG* number) {
  // The same value an open stores for a video or audio stream without a track.
  if (number != nullptr) *number = -1;
  return S_OK;
}
HRESULT CFLVFile3::put_dataTrackNumber(LONG) { return S_OK; }
HRESULT CFLVFile3::get_availableDataFormatsCount(LONG* count) {
  if (count != nullptr) *count = 0;
  return S_OK;
}
// Any index succeeds with a null format, although the count above is 0, so callers must test the
// pointer and not just the result.
HRESULT CFLVFile3::get_availableDataFormat(LONG, IUnknown** format) {
  if (format != nullptr) *format = nullptr;
  return S_OK;
}
HRESULT CFLVFile3::get_ExtraData(IUnknown** data) {
  if (data != nullptr) *data = nullptr;
  return S_OK;
}
HRESULT CFLVFile3::put_ExtraData(IUnknown*) { return S_OK; }
HRESULT CFLVFile3::get_ExtraDataEnabled(VARIANT_BOOL* enabled) {
  // Stays VARIANT_FALSE even after put_ExtraDataEnabled was given VARIANT_TRUE, since that call
  // stores nothing.
  if (enabled != nullptr) *enabled = VARIANT_FALSE;
  return S_OK;
}
HRESULT CFLVFile3::put_ExtraDataEnabled(VARIANT_BOOL) { return S_OK; }
HRESULT CFLVFile3::get_CompressedData(VARIANT_BOOL* value) {
  // No shared state is read under the lock; its one effect is that the call waits while another
  // thread holds the mutex.
  CMutexLock lock(mutex);
  if (value != nullptr) *value = VARIANT_FALSE;
  return S_OK;
}
HRESULT CFLVFile3::put_CompressedData(VARIANT_BOOL) {
  CMutexLock lock(mutex);
  return S_OK;
}
