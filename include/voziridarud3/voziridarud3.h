// Public interface of the VoziRIDArud3 component: the host's media-file
// interface IOrvoVideoFileTemplate, its dual IFLVFile3, the event interface,
// the ids and the module's exports a host compiles against. Self-contained:
// a host needs include/ alone. A Windows host that includes <windows.h>
// first gets voziridarud3_windows.h instead, on the SDK's own types.
#pragma once

#if defined(_WIN32) && defined(_INC_WINDOWS) && !defined(VOZI_COM_TYPES_FROM_SDK)
// A host on the Windows SDK's COM headers: their types, widl's declarations.
#include "voziridarud3/voziridarud3_windows.h"
#else

#include "voziridarud3/com_interfaces.h"
#include "voziridarud3/com_ptr.h"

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
// The application identifier is the type library's identifier.
inline constexpr GUID APPID_VoziRIDArud3 = LIBID_VoziRIDArud3;

// Text of the error information's source.
inline constexpr const char16_t* kVoziProgId = u"VoziRIDArud3.VoziRIDArud3.1";
inline constexpr const char16_t* kVoziVersionIndependentProgId = u"VoziRIDArud3.RaruVIZIzad";

// The host's generic media-file interface: 61 methods after the IDispatch
// slots, in this order. Times are milliseconds; every method returns an
// HRESULT and out-parameters come last. Each comment gives the slot and the
// dispatch id the type library (src/com/voziridarud3.idl) assigns; a test
// keeps the two in step.
struct IOrvoVideoFileTemplate : IDispatch {
  /*  1 300001 */ virtual HRESULT STDMETHODCALLTYPE get_Status(LONG* status) = 0;
  /*  2 300002 */ virtual HRESULT STDMETHODCALLTYPE OpenFile(BSTR fileName) = 0;
  /*  3 300003 */ virtual HRESULT STDMETHODCALLTYPE CreateVideoFile(BSTR fileName) = 0;
  /*  4 300004 */ virtual HRESULT STDMETHODCALLTYPE CloseFile() = 0;
  /*  5 300005 */ virtual HRESULT STDMETHODCALLTYPE SetAddParam(BSTR ParamName, VARIANT ParamValue) = 0;
  /*  6 300006 */ virtual HRESULT STDMETHODCALLTYPE GetAddParam(BSTR ParamName, VARIANT* ParamValue) = 0;
  /*  7 300007 */ virtual HRESULT STDMETHODCALLTYPE ReadVideo(IUnknown** pVideo) = 0;
  /*  8 300008 */ virtual HRESULT STDMETHODCALLTYPE ReadAudio(double Duration, IUnknown** pAudio) = 0;
  /*  9 300009 */ virtual HRESULT STDMETHODCALLTYPE ReadAudioSamples(LONG nSamples, IUnknown** pAudio) = 0;
  /* 10 300010 */ virtual HRESULT STDMETHODCALLTYPE ReadData(IUnknown** pData) = 0;
  /* 11 300011 */ virtual HRESULT STDMETHODCALLTYPE WriteVideo(IUnknown* pVideo) = 0;
  /* 12 300012 */ virtual HRESULT STDMETHODCALLTYPE WriteAudio(IUnknown* pAudio) = 0;
  /* 13 300013 */ virtual HRESULT STDMETHODCALLTYPE WriteData(IUnknown* pData) = 0;
  /* 14 300014 */ virtual HRESULT STDMETHODCALLTYPE get_SeekEnabled(VARIANT_BOOL* enabled) = 0;
  /* 15 300015 */ virtual HRESULT STDMETHODCALLTYPE get_SeekMode(LONG* mode) = 0;
  /* 16 300015 */ virtual HRESULT STDMETHODCALLTYPE put_SeekMode(LONG mode) = 0;
  /* 17 300016 */ virtual HRESULT STDMETHODCALLTYPE Seek(double nVal) = 0;
  /* 18 300017 */ virtual HRESULT STDMETHODCALLTYPE SkipVideo(double nVal) = 0;
  /* 19 300018 */ virtual HRESULT STDMETHODCALLTYPE SkipAudio(double nVal) = 0;
  /* 20 300019 */ virtual HRESULT STDMETHODCALLTYPE SkipData(double nVal) = 0;
  /* 21 300020 */ virtual HRESULT STDMETHODCALLTYPE get_CompressedVideo(VARIANT_BOOL* value) = 0;
  /* 22 300020 */ virtual HRESULT STDMETHODCALLTYPE put_CompressedVideo(VARIANT_BOOL value) = 0;
  /* 23 300021 */ virtual HRESULT STDMETHODCALLTYPE get_CompressedAudio(VARIANT_BOOL* value) = 0;
  /* 24 300021 */ virtual HRESULT STDMETHODCALLTYPE put_CompressedAudio(VARIANT_BOOL value) = 0;
  /* 25 300022 */ virtual HRESULT STDMETHODCALLTYPE get_CompressedData(VARIANT_BOOL* value) = 0;
  /* 26 300022 */ virtual HRESULT STDMETHODCALLTYPE put_CompressedData(VARIANT_BOOL value) = 0;
  /* 27 300023 */ virtual HRESULT STDMETHODCALLTYPE get_videoFormat(IUnknown** format) = 0;
  /* 28 300023 */ virtual HRESULT STDMETHODCALLTYPE put_videoFormat(IUnknown* format) = 0;
  /* 29 300024 */ virtual HRESULT STDMETHODCALLTYPE get_audioFormat(IUnknown** format) = 0;
  /* 30 300024 */ virtual HRESULT STDMETHODCALLTYPE put_audioFormat(IUnknown* format) = 0;
  /* 31 300025 */ virtual HRESULT STDMETHODCALLTYPE get_dataFormat(IUnknown** format) = 0;
  /* 32 300025 */ virtual HRESULT STDMETHODCALLTYPE put_dataFormat(IUnknown* format) = 0;
  /* 33 300026 */ virtual HRESULT STDMETHODCALLTYPE get_videoCurrentTime(double* ms) = 0;
  /* 34 300027 */ virtual HRESULT STDMETHODCALLTYPE get_audioCurrentTime(double* ms) = 0;
  /* 35 300028 */ virtual HRESULT STDMETHODCALLTYPE get_dataCurrentTime(double* ms) = 0;
  /* 36 300029 */ virtual HRESULT STDMETHODCALLTYPE get_videoDuration(double* ms) = 0;
  /* 37 300030 */ virtual HRESULT STDMETHODCALLTYPE get_audioDuration(double* ms) = 0;
  /* 38 300031 */ virtual HRESULT STDMETHODCALLTYPE get_dataDuration(double* ms) = 0;
  /* 39 300032 */ virtual HRESULT STDMETHODCALLTYPE get_videoTracksCount(LONG* count) = 0;
  /* 40 300032 */ virtual HRESULT STDMETHODCALLTYPE put_videoTracksCount(LONG count) = 0;
  /* 41 300033 */ virtual HRESULT STDMETHODCALLTYPE get_audioTracksCount(LONG* count) = 0;
  /* 42 300033 */ virtual HRESULT STDMETHODCALLTYPE put_audioTracksCount(LONG count) = 0;
  /* 43 300034 */ virtual HRESULT STDMETHODCALLTYPE get_dataTracksCount(LONG* count) = 0;
  /* 44 300034 */ virtual HRESULT STDMETHODCALLTYPE put_dataTracksCount(LONG count) = 0;
  /* 45 300035 */ virtual HRESULT STDMETHODCALLTYPE get_videoTrackNumber(LONG* number) = 0;
  /* 46 300035 */ virtual HRESULT STDMETHODCALLTYPE put_videoTrackNumber(LONG number) = 0;
  /* 47 300036 */ virtual HRESULT STDMETHODCALLTYPE get_audioTrackNumber(LONG* number) = 0;
  /* 48 300036 */ virtual HRESULT STDMETHODCALLTYPE put_audioTrackNumber(LONG number) = 0;
  /* 49 300037 */ virtual HRESULT STDMETHODCALLTYPE get_dataTrackNumber(LONG* number) = 0;
  /* 50 300037 */ virtual HRESULT STDMETHODCALLTYPE put_dataTrackNumber(LONG number) = 0;
  /* 51 300038 */ virtual HRESULT STDMETHODCALLTYPE get_availableVideoFormatsCount(LONG* count) = 0;
  /* 52 300039 */ virtual HRESULT STDMETHODCALLTYPE get_availableVideoFormat(LONG Index, IUnknown** format) = 0;
  /* 53 300040 */ virtual HRESULT STDMETHODCALLTYPE get_availableAudioFormatsCount(LONG* count) = 0;
  /* 54 300041 */ virtual HRESULT STDMETHODCALLTYPE get_availableAudioFormat(LONG Index, IUnknown** format) = 0;
  /* 55 300042 */ virtual HRESULT STDMETHODCALLTYPE get_availableDataFormatsCount(LONG* count) = 0;
  /* 56 300043 */ virtual HRESULT STDMETHODCALLTYPE get_availableDataFormat(LONG Index, IUnknown** format) = 0;
  /* 57 300044 */ virtual HRESULT STDMETHODCALLTYPE get_VideoFrameTrasformFilter(IUnknown** filter) = 0;
  /* 58 300050 */ virtual HRESULT STDMETHODCALLTYPE get_ExtraData(IUnknown** data) = 0;
  /* 59 300050 */ virtual HRESULT STDMETHODCALLTYPE put_ExtraData(IUnknown* data) = 0;
  /* 60 300051 */ virtual HRESULT STDMETHODCALLTYPE get_ExtraDataEnabled(VARIANT_BOOL* enabled) = 0;
  /* 61 300051 */ virtual HRESULT STDMETHODCALLTYPE put_ExtraDataEnabled(VARIANT_BOOL enabled) = 0;
};

// The component's default interface; adds nothing to the template.
struct IFLVFile3 : IOrvoVideoFileTemplate {};

#if defined(VOZI_COM_TYPES_FROM_SDK)
// On Windows the interfaces stand on the SDK's own types and interfaces, with
// COM's calling convention, so a host on the SDK's headers meets the same ones.
#include <type_traits>
static_assert(std::is_same_v<HRESULT, long> && std::is_same_v<LONG, long>, "the SDK's integer types");
static_assert(std::is_same_v<OLECHAR, wchar_t>, "the SDK's OLECHAR");
static_assert(std::is_same_v<GUID, ::_GUID> && std::is_same_v<VARIANT, ::tagVARIANT>, "the SDK's structures");
static_assert(std::is_base_of_v<::IDispatch, IFLVFile3>, "IFLVFile3 is a dual interface on the SDK's IDispatch");
static_assert(std::is_same_v<decltype(&IFLVFile3::OpenFile), HRESULT(__stdcall IOrvoVideoFileTemplate::*)(BSTR)>,
              "interface methods are __stdcall");
#endif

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

// The module's exports, the standard ones of an in-process server. A host
// loads the module by path and looks them up by name.
extern "C" {
// The class factory of CLSID_CFLVFile3 queried for riid (IClassFactory or
// IUnknown); CLASS_E_CLASSNOTAVAILABLE for any other class.
HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
// S_OK when no object, no factory reference and no server lock is outstanding.
HRESULT STDAPICALLTYPE DllCanUnloadNow();
// Writes / removes the class's registry keys.
HRESULT STDAPICALLTYPE DllRegisterServer();
HRESULT STDAPICALLTYPE DllUnregisterServer();
}

using DllGetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();
using DllRegisterServerFunction = HRESULT(STDAPICALLTYPE*)();
using DllUnregisterServerFunction = HRESULT(STDAPICALLTYPE*)();

#endif
