// CFLVFile3: the one object class of the component. It serves one FLV file
// at a time, opened for reading or created for writing. It holds the state
// and one of each subsystem (opening, reading, writing, settings), to which
// its interface methods forward; what stays here is the object's own: its
// interfaces, the properties of the records, events. Reference counting,
// aggregation and the catch-all edge of every method are the creatable
// object's (com/flv_file3_object.h), which derives from this class.
#pragma once

#include <memory>
#include <string>

#include "component/error_table.h"
#include "component/file_state.h"
#include "component/subsystem.h"
#include "object/connection_point.h"
#include "opening/opening_subsystem.h"
#include "reading/reading_subsystem.h"
#include "settings/settings_subsystem.h"
#include "voziridarud3/voziridarud3.h"
#include "writing/writing_subsystem.h"

class CFLVFile3 : public IFLVFile3,
                        public COrvoATLError,
                        public IConnectionPointContainer,
                        public IProvideClassInfo2,
                        public CFLVFileState,
                        public IFLVFileEvents {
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

  // Fires ProcessVideoFile on every connected sink; Cancel is in/out.
  void FireProcessVideoFile(LONG id, LONG percent, SHORT* cancel) override;

  // The settings XML for the open file (E_FAIL when the index cannot be
  // archived).
  HRESULT MakeSettingsXml(std::u16string& out) { return settings_.MakeSettingsXml(out); }

  // The plain state, for tests.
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
  // Each works on this object's state and reports through it.
  CReadingSubsystem reading_{*this, *this, *this, *this};
  CWritingSubsystem writing_{*this, *this, *this, *this};
  CSettingsSubsystem settings_{*this, *this, *this, *this};
  COpeningSubsystem opening_{*this, *this, *this, *this, reading_};
};
