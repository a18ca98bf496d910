// Public interface of the VoziRIDArud3 component: the host's media-file
// interface IOrvoVideoFileTemplate, its dual IFLVFile3, the event interface
// and the ids a host compiles against.
#pragma once

#include "platform/com_interfaces.h"
#include "platform/com_ptr.h"

// {6DD3A2AC-8885-4437-AEA5-082CBADA2BF2}
inline constexpr GUID IID_IOrvoVideoFileTemplate = {0x6DD3A2AC, 0x8885, 0x4437, {0xAE, 0xA5, 0x08, 0x2C, 0xBA, 0xDA, 0x2B, 0xF2}};
// {7BEFAD05-7F24-4D73-AD6E-B8DFC2ED4418}
inline constexpr GUID IID_IFLVFile3 = {0x7BEFAD05, 0x7F24, 0x4D73, {0xAD, 0x6E, 0xB8, 0xDF, 0xC2, 0xED, 0x44, 0x18}};
// {C743856A-41B7-41DD-BB0D-64B92C8115EA}
inline constexpr GUID DIID__IFLVFile3Events = {0xC743856A, 0x41B7, 0x41DD, {0xBB, 0x0D, 0x64, 0xB9, 0x2C, 0x81, 0x15, 0xEA}};
// {CB79B49C-6F7C-42E0-A18A-1D5DA58D77ED}
inline constexpr GUID CLSID_CFLVFile3 = {0xCB79B49C, 0x6F7C, 0x42E0, {0xA1, 0x8A, 0x1D, 0x5D, 0xA5, 0x8D, 0x77, 0xED}};
// {0694821A-5AF6-47D6-BBE7-D9AE9309A173}
inline constexpr GUID LIBID_VoziRIDArud3 = {0x0694821A, 0x5AF6, 0x47D6, {0xBB, 0xE7, 0xD9, 0xAE, 0x93, 0x09, 0xA1, 0x73}};

// Text of the error information's source.
inline constexpr const char16_t* kVoziProgId = u"VoziRIDArud3.VoziRIDArud3.1";
inline constexpr const char16_t* kVoziVersionIndependentProgId = u"VoziRIDArud3.RaruVIZIzad";

// The host's generic media-file interface: 61 methods after the IDispatch
// slots, in this order. Times are milliseconds; every method returns an
// HRESULT and out-parameters come last.
struct IOrvoVideoFileTemplate : IDispatch {
  /*  1 */ virtual HRESULT STDMETHODCALLTYPE get_Status(LONG* status) = 0;
  /*  2 */ virtual HRESULT STDMETHODCALLTYPE OpenFile(BSTR fileName) = 0;
  /*  3 */ virtual HRESULT STDMETHODCALLTYPE CreateVideoFile(BSTR fileName) = 0;
  /*  4 */ virtual HRESULT STDMETHODCALLTYPE CloseFile() = 0;
  /*  5 */ virtual HRESULT STDMETHODCALLTYPE SetAddParam(BSTR ParamName, VARIANT ParamValue) = 0;
  /*  6 */ virtual HRESULT STDMETHODCALLTYPE GetAddParam(BSTR ParamName, VARIANT* ParamValue) = 0;
  /*  7 */ virtual HRESULT STDMETHODCALLTYPE ReadVideo(IUnknown** pVideo) = 0;
  /*  8 */ virtual HRESULT STDMETHODCALLTYPE ReadAudio(double Duration, IUnknown** pAudio) = 0;
  /*  9 */ virtual HRESULT STDMETHODCALLTYPE ReadAudioSamples(LONG nSamples, IUnknown** pAudio) = 0;
  /* 10 */ virtual HRESULT STDMETHODCALLTYPE ReadData(IUnknown** pData) = 0;
  /* 11 */ virtual HRESULT STDMETHODCALLTYPE WriteVideo(IUnknown* pVideo) = 0;
  /* 12 */ virtual HRESULT STDMETHODCALLTYPE WriteAudio(IUnknown* pAudio) = 0;
  /* 13 */ virtual HRESULT STDMETHODCALLTYPE WriteData(IUnknown* pData) = 0;
  /* 14 */ virtual HRESULT STDMETHODCALLTYPE get_SeekEnabled(VARIANT_BOOL* enabled) = 0;
  /* 15 */ virtual HRESULT STDMETHODCALLTYPE get_SeekMode(LONG* mode) = 0;
  /* 16 */ virtual HRESULT STDMETHODCALLTYPE put_SeekMode(LONG mode) = 0;
  /* 17 */ virtual HRESULT STDMETHODCALLTYPE Seek(double nVal) = 0;
  /* 18 */ virtual HRESULT STDMETHODCALLTYPE SkipVideo(double nVal) = 0;
  /* 19 */ virtual HRESULT STDMETHODCALLTYPE SkipAudio(double nVal) = 0;
  /* 20 */ virtual HRESULT STDMETHODCALLTYPE SkipData(double nVal) = 0;
  /* 21 */ virtual HRESULT STDMETHODCALLTYPE get_CompressedVideo(VARIANT_BOOL* value) = 0;
  /* 22 */ virtual HRESULT STDMETHODCALLTYPE put_CompressedVideo(VARIANT_BOOL value) = 0;
  /* 23 */ virtual HRESULT STDMETHODCALLTYPE get_CompressedAudio(VARIANT_BOOL* value) = 0;
  /* 24 */ virtual HRESULT STDMETHODCALLTYPE put_CompressedAudio(VARIANT_BOOL value) = 0;
  /* 25 */ virtual HRESULT STDMETHODCALLTYPE get_CompressedData(VARIANT_BOOL* value) = 0;
  /* 26 */ virtual HRESULT STDMETHODCALLTYPE put_CompressedData(VARIANT_BOOL value) = 0;
  /* 27 */ virtual HRESULT STDMETHODCALLTYPE get_videoFormat(IUnknown** format) = 0;
  /* 28 */ virtual HRESULT STDMETHODCALLTYPE put_videoFormat(IUnknown* format) = 0;
  /* 29 */ virtual HRESULT STDMETHODCALLTYPE get_audioFormat(IUnknown** format) = 0;
  /* 30 */ virtual HRESULT STDMETHODCALLTYPE put_audioFormat(IUnknown* format) = 0;
  /* 31 */ virtual HRESULT STDMETHODCALLTYPE get_dataFormat(IUnknown** format) = 0;
  /* 32 */ virtual HRESULT STDMETHODCALLTYPE put_dataFormat(IUnknown* format) = 0;
  /* 33 */ virtual HRESULT STDMETHODCALLTYPE get_videoCurrentTime(double* ms) = 0;
  /* 34 */ virtual HRESULT STDMETHODCALLTYPE get_audioCurrentTime(double* ms) = 0;
  /* 35 */ virtual HRESULT STDMETHODCALLTYPE get_dataCurrentTime(double* ms) = 0;
  /* 36 */ virtual HRESULT STDMETHODCALLTYPE get_videoDuration(double* ms) = 0;
  /* 37 */ virtual HRESULT STDMETHODCALLTYPE get_audioDuration(double* ms) = 0;
  /* 38 */ virtual HRESULT STDMETHODCALLTYPE get_dataDuration(double* ms) = 0;
  /* 39 */ virtual HRESULT STDMETHODCALLTYPE get_videoTracksCount(LONG* count) = 0;
  /* 40 */ virtual HRESULT STDMETHODCALLTYPE put_videoTracksCount(LONG count) = 0;
  /* 41 */ virtual HRESULT STDMETHODCALLTYPE get_audioTracksCount(LONG* count) = 0;
  /* 42 */ virtual HRESULT STDMETHODCALLTYPE put_audioTracksCount(LONG count) = 0;
  /* 43 */ virtual HRESULT STDMETHODCALLTYPE get_dataTracksCount(LONG* count) = 0;
  /* 44 */ virtual HRESULT STDMETHODCALLTYPE put_dataTracksCount(LONG count) = 0;
  /* 45 */ virtual HRESULT STDMETHODCALLTYPE get_videoTrackNumber(LONG* number) = 0;
  /* 46 */ virtual HRESULT STDMETHODCALLTYPE put_videoTrackNumber(LONG number) = 0;
  /* 47 */ virtual HRESULT STDMETHODCALLTYPE get_audioTrackNumber(LONG* number) = 0;
  /* 48 */ virtual HRESULT STDMETHODCALLTYPE put_audioTrackNumber(LONG number) = 0;
  /* 49 */ virtual HRESULT STDMETHODCALLTYPE get_dataTrackNumber(LONG* number) = 0;
  /* 50 */ virtual HRESULT STDMETHODCALLTYPE put_dataTrackNumber(LONG number) = 0;
  /* 51 */ virtual HRESULT STDMETHODCALLTYPE get_availableVideoFormatsCount(LONG* count) = 0;
  /* 52 */ virtual HRESULT STDMETHODCALLTYPE get_availableVideoFormat(LONG Index, IUnknown** format) = 0;
  /* 53 */ virtual HRESULT STDMETHODCALLTYPE get_availableAudioFormatsCount(LONG* count) = 0;
  /* 54 */ virtual HRESULT STDMETHODCALLTYPE get_availableAudioFormat(LONG Index, IUnknown** format) = 0;
  /* 55 */ virtual HRESULT STDMETHODCALLTYPE get_availableDataFormatsCount(LONG* count) = 0;
  /* 56 */ virtual HRESULT STDMETHODCALLTYPE get_availableDataFormat(LONG Index, IUnknown** format) = 0;
  /* 57 */ virtual HRESULT STDMETHODCALLTYPE get_VideoFrameTrasformFilter(IUnknown** filter) = 0;
  /* 58 */ virtual HRESULT STDMETHODCALLTYPE get_ExtraData(IUnknown** data) = 0;
  /* 59 */ virtual HRESULT STDMETHODCALLTYPE put_ExtraData(IUnknown* data) = 0;
  /* 60 */ virtual HRESULT STDMETHODCALLTYPE get_ExtraDataEnabled(VARIANT_BOOL* enabled) = 0;
  /* 61 */ virtual HRESULT STDMETHODCALLTYPE put_ExtraDataEnabled(VARIANT_BOOL enabled) = 0;
};

// The component's default interface; adds nothing to the template.
struct IFLVFile3 : IOrvoVideoFileTemplate {};

// Dispatch id of the event ProcessVideoFile(ID, Percent, Cancel by reference)
// of the event interface _IFLVFile3Events, fired through IDispatch::Invoke.
constexpr DISPID kDispIdProcessVideoFile = 1;

template <>
struct InterfaceId<IOrvoVideoFileTemplate> {
  static constexpr const IID& value = IID_IOrvoVideoFileTemplate;
};
template <>
struct InterfaceId<IFLVFile3> {
  static constexpr const IID& value = IID_IFLVFile3;
};

extern "C" {
// Creates a CFLVFile3 object and queries it for riid. The object is
// unaggregated; E_OUTOFMEMORY when it cannot be built.
HRESULT VoziCreateFLVFile3(REFIID riid, void** ppv);
}
