// The creatable COM object of CFLVFile3: reference counting, aggregation
// and the edge of every interface method. The class factory makes these.
#pragma once

#include "component/guard.h"
#include "object/flv_file3.h"

class CFLVFile3Object final : public CFLVFile3 {
 public:
  // Builds one object (construction, then final construction) and hands out
  // riid with one reference. With outer the object is aggregated: only
  // IUnknown may be asked for (CLASS_E_NOAGGREGATION otherwise) and the
  // caller receives the non-delegating unknown that owns the object's
  // lifetime. E_POINTER for a null ppv (never written), E_OUTOFMEMORY when
  // the object cannot be built.
  static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

  // IUnknown of every interface: the controlling unknown's (the outer
  // object's when aggregated).
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // Every other method runs the implementation inside the edge, so no
  // exception ever leaves the object.
#define VOZI_EDGE(Method, Params, Args)                      \
  HRESULT STDMETHODCALLTYPE Method Params override {         \
    return EdgeCall([&] { return CFLVFile3::Method Args; }); \
  }
  VOZI_EDGE(GetTypeInfoCount, (UINT* pctinfo), (pctinfo))
  VOZI_EDGE(GetTypeInfo, (UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo), (iTInfo, lcid, ppTInfo))
  VOZI_EDGE(GetIDsOfNames, (REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId),
            (riid, rgszNames, cNames, lcid, rgDispId))
  VOZI_EDGE(Invoke,
            (DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
             EXCEPINFO* pExcepInfo, UINT* puArgErr),
            (dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr))
  VOZI_EDGE(get_Status, (LONG* status), (status))
  VOZI_EDGE(OpenFile, (BSTR fileName), (fileName))
  VOZI_EDGE(CreateVideoFile, (BSTR fileName), (fileName))
  VOZI_EDGE(CloseFile, (), ())
  VOZI_EDGE(SetAddParam, (BSTR ParamName, VARIANT ParamValue), (ParamName, ParamValue))
  VOZI_EDGE(GetAddParam, (BSTR ParamName, VARIANT* ParamValue), (ParamName, ParamValue))
  VOZI_EDGE(ReadVideo, (IUnknown** pVideo), (pVideo))
  VOZI_EDGE(ReadAudio, (double Duration, IUnknown** pAudio), (Duration, pAudio))
  VOZI_EDGE(ReadAudioSamples, (LONG nSamples, IUnknown** pAudio), (nSamples, pAudio))
  VOZI_EDGE(ReadData, (IUnknown** pData), (pData))
  VOZI_EDGE(WriteVideo, (IUnknown* pVideo), (pVideo))
  VOZI_EDGE(WriteAudio, (IUnknown* pAudio), (pAudio))
  VOZI_EDGE(WriteData, (IUnknown* pData), (pData))
  VOZI_EDGE(get_SeekEnabled, (VARIANT_BOOL* enabled), (enabled))
  VOZI_EDGE(get_SeekMode, (LONG* mode), (mode))
  VOZI_EDGE(put_SeekMode, (LONG mode), (mode))
  VOZI_EDGE(Seek, (double nVal), (nVal))
  VOZI_EDGE(SkipVideo, (double nVal), (nVal))
  VOZI_EDGE(SkipAudio, (double nVal), (nVal))
  VOZI_EDGE(SkipData, (double nVal), (nVal))
  VOZI_EDGE(get_CompressedVideo, (VARIANT_BOOL* value), (value))
  VOZI_EDGE(put_CompressedVideo, (VARIANT_BOOL value), (value))
  VOZI_EDGE(get_CompressedAudio, (VARIANT_BOOL* value), (value))
  VOZI_EDGE(put_CompressedAudio, (VARIANT_BOOL value), (value))
  VOZI_EDGE(get_CompressedData, (VARIANT_BOOL* value), (value))
  VOZI_EDGE(put_CompressedData, (VARIANT_BOOL value), (value))
  VOZI_EDGE(get_videoFormat, (IUnknown** format), (format))
  VOZI_EDGE(put_videoFormat, (IUnknown* format), (format))
  VOZI_EDGE(get_audioFormat, (IUnknown** format), (format))
  VOZI_EDGE(put_audioFormat, (IUnknown* format), (format))
  VOZI_EDGE(get_dataFormat, (IUnknown** format), (format))
  VOZI_EDGE(put_dataFormat, (IUnknown* format), (format))
  VOZI_EDGE(get_videoCurrentTime, (double* ms), (ms))
  VOZI_EDGE(get_audioCurrentTime, (double* ms), (ms))
  VOZI_EDGE(get_dataCurrentTime, (double* ms), (ms))
  VOZI_EDGE(get_videoDuration, (double* ms), (ms))
  VOZI_EDGE(get_audioDuration, (double* ms), (ms))
  VOZI_EDGE(get_dataDuration, (double* ms), (ms))
  VOZI_EDGE(get_videoTracksCount, (LONG* count), (count))
  VOZI_EDGE(put_videoTracksCount, (LONG count), (count))
  VOZI_EDGE(get_audioTracksCount, (LONG* count), (count))
  VOZI_EDGE(put_audioTracksCount, (LONG count), (count))
  VOZI_EDGE(get_dataTracksCount, (LONG* count), (count))
  VOZI_EDGE(put_dataTracksCount, (LONG count), (count))
  VOZI_EDGE(get_videoTrackNumber, (LONG* number), (number))
  VOZI_EDGE(put_videoTrackNumber, (LONG number), (number))
  VOZI_EDGE(get_audioTrackNumber, (LONG* number), (number))
  VOZI_EDGE(put_audioTrackNumber, (LONG number), (number))
  VOZI_EDGE(get_dataTrackNumber, (LONG* number), (number))
  VOZI_EDGE(put_dataTrackNumber, (LONG number), (number))
  VOZI_EDGE(get_availableVideoFormatsCount, (LONG* count), (count))
  VOZI_EDGE(get_availableVideoFormat, (LONG Index, IUnknown** format), (Index, format))
  VOZI_EDGE(get_availableAudioFormatsCount, (LONG* count), (count))
  VOZI_EDGE(get_availableAudioFormat, (LONG Index, IUnknown** format), (Index, format))
  VOZI_EDGE(get_availableDataFormatsCount, (LONG* count), (count))
  VOZI_EDGE(get_availableDataFormat, (LONG Index, IUnknown** format), (Index, format))
  VOZI_EDGE(get_VideoFrameTrasformFilter, (IUnknown** filter), (filter))
  VOZI_EDGE(get_ExtraData, (IUnknown** data), (data))
  VOZI_EDGE(put_ExtraData, (IUnknown* data), (data))
  VOZI_EDGE(get_ExtraDataEnabled, (VARIANT_BOOL* enabled), (enabled))
  VOZI_EDGE(put_ExtraDataEnabled, (VARIANT_BOOL enabled), (enabled))
  VOZI_EDGE(EnumConnectionPoints, (IEnumConnectionPoints** ppEnum), (ppEnum))
  VOZI_EDGE(FindConnectionPoint, (REFIID riid, IConnectionPoint** ppCP), (riid, ppCP))
  VOZI_EDGE(GetClassInfo, (ITypeInfo** ppTI), (ppTI))
  VOZI_EDGE(GetGUID, (DWORD dwGuidKind, GUID* pGUID), (dwGuidKind, pGUID))
#undef VOZI_EDGE

 private:
  // The non-delegating unknown an aggregating outer object holds.
  class CInnerUnknown final : public IUnknown {
   public:
    explicit CInnerUnknown(CFLVFile3Object* owner) : owner_(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

   private:
    CFLVFile3Object* owner_;
  };

  explicit CFLVFile3Object(IUnknown* outer);
  ~CFLVFile3Object();

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv);
  ULONG InternalAddRef();
  ULONG InternalRelease();

  // Null when the object is not aggregated.
  IUnknown* outer_;
  // Not atomic: the object lives in its creator's single-threaded apartment.
  ULONG refs_ = 0;
  CInnerUnknown inner_{this};
};
