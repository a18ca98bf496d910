// A COM client of the component, as a video editor on Windows is one: it
// knows the class by its ProgIDs, reaches the DLL through the registry
// (regsvr32 registered it before the run), lives in a single-threaded
// apartment, and is written on the system's headers and the component's
// public header alone (its own host classes, the reference host's, are
// registered from a file of their own). One process, tests in order: the
// last one unregisters the DLL and registers it again.
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <ocidl.h>

#include "voziridarud3/voziridarud3.h"

#include <gtest/gtest.h>

#include "win32/counted_object.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

// The host's classes (com_client_host.cpp), registered in this apartment.
void RegisterHostClasses();

namespace {

// An owned interface pointer, released at the end of its scope.
template <typename T>
class Ref {
 public:
  Ref() = default;
  // Each Ref stands for one reference. A copy would release that same reference a second time, so
  // copying is ruled out.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Reset(); }
  // Clearing the pointer makes a second Reset, or the destructor after it, do nothing. Tests reset
  // their helper pointers early so that the last Release can be checked for zero.
  void Reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  // Drops whatever is held before lending out the address, so one Ref can serve several calls as
  // an out parameter without leaking the earlier pointer.
  T** put() {
    Reset();
    return &p_;
  }
  // The cast checks nothing: the interface asked for must be T or one that begins with T's
  // methods. A Ref of IUnknown can therefore hold any COM interface.
  void** put_void() { return reinterpret_cast<void**>(put()); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // Gives up the pointer; the reference count it returns is what remains.
  ULONG Release() {
    // The member is cleared first so that the destructor does not release again. Unlike Reset,
    // this needs a pointer to be held. A result of 0 tells a test that no reference to the object
    // was left over.
    T* p = p_;
    p_ = nullptr;
    return p->Release();
  }

 private:
  T* p_ = nullptr;
};

// Takes over the string and frees it, so a BSTR may be passed here once and not used afterwards. A
// null BSTR has length 0 and gives an empty text.
std::wstring Text(BSTR text) {
  std::wstring out(text != nullptr ? text : L"", SysStringLen(text));
  SysFreeString(text);
  return out;
}

std::wstring GuidText(REFGUID guid) {
  // The text form with its braces takes 38 characters and a terminator, 39 in all, so 40 is
  // enough.
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// A value of a key under HKEY_CLASSES_ROOT (the default value for an empty
// name); nothing when the key or the value is missing.
bool ReadClassesValue(const std::wstring& key, const wchar_t* name, std::wstring* value) {
  // The size is in bytes and leaves out the last character: 2048 - 2 = 2046. The zeroed buffer
  // therefore ends in a null whatever is read. A longer value makes the call fail and counts as
  // missing.
  wchar_t data[1024] = {};
  DWORD size = sizeof(data) - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
    return false;
  }
  *value = data;
  return true;
}

// Looks at the key alone, for keys that carry no value and for checking that keys are gone. Any
// failure to open the key reads as absent.
bool ClassesKeyExists(const std::wstring& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

// GetModuleHandleW adds no reference to the module, so asking does not keep the DLL loaded. The
// unloading test depends on that.
bool ModuleLoaded() { return GetModuleHandleW(L"voziridarud3.dll") != nullptr; }

// Creates without an outer object. The caller gets the first reference, which the tests give back
// at their end, expecting a count of 0.
HRESULT CreateFile3(REFIID riid, void** object) {
  return CoCreateInstance(CLSID_CFLVFile3, nullptr, CLSCTX_INPROC_SERVER, riid, object);
}

TEST(ComClient, BothProgIdsNameTheClass) {
  for (const wchar_t* progId : {kVoziProgId, kVoziVersionIndependentProgId}) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << progId;
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CFLVFile3)) << progId;
  }
  // The lookup in the other direction has one answer, the versioned ProgID, even though two names
  // lead to the class. The string comes from the COM task allocator and goes back to it.
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_CFLVFile3, &progId), S_OK);
  EXPECT_STREQ(progId, kVoziProgId);
  CoTaskMemFree(progId);
}

TEST(ComClient, CreatedThroughTheRegistryWithTheInterfacesOfTheClass) {
  Ref<IFLVFile3> file;
  ASSERT_EQ(CreateFile3(IID_IFLVFile3, file.put_void()), S_OK);
  // The DLL the registry names is the one that serves the object.
  std::wstring server;
  ASSERT_TRUE(ReadClassesValue(L"CLSID\\" + GuidText(CLSID_CFLVFile3) + L"\\InprocServer32", nullptr, &server));
  wchar_t loaded[MAX_PATH] = {};
  ASSERT_TRUE(ModuleLoaded());
  GetModuleFileNameW(GetModuleHandleW(L"voziridarud3.dll"), loaded, MAX_PATH);
  // The paths are compared without regard to case (the TRUE), since the registry and the loader
  // may spell the same file differently. Equality is CSTR_EQUAL, which is not zero.
  EXPECT_EQ(CompareStringOrdinal(server.c_str(), -1, loaded, -1, TRUE), CSTR_EQUAL) << server << L" / " << loaded;

  // COM promises one fixed IUnknown pointer per object, whichever interface it is asked through.
  // This one is kept as the yardstick for the comparisons below.
  Ref<IUnknown> identity;
  ASSERT_EQ(file->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
  // The three dual interfaces are one pointer; the others lead back to the
  // same object.
  for (REFIID iid : {IID_IFLVFile3, IID_IOrvoVideoFileTemplate, IID_IDispatch}) {
    Ref<IUnknown> same;
    ASSERT_EQ(file->QueryInterface(iid, same.put_void()), S_OK) << GuidText(iid);
    // Compared as plain addresses, because the two pointers have different static types and the
    // point is that no second vtable pointer is involved.
    EXPECT_EQ(static_cast<void*>(same.get()), static_cast<void*>(file.get())) << GuidText(iid);
  }
  for (REFIID iid : {IID_IConnectionPointContainer, IID_IProvideClassInfo2, IID_IProvideClassInfo}) {
    Ref<IUnknown> other;
    ASSERT_EQ(file->QueryInterface(iid, other.put_void()), S_OK) << GuidText(iid);
    Ref<IUnknown> back;
    ASSERT_EQ(other->QueryInterface(IID_IUnknown, back.put_void()), S_OK);
    EXPECT_EQ(back.get(), identity.get()) << GuidText(iid);
  }
  for (REFIID iid : {IID_ISupportErrorInfo, IID_IPersist, IID_IClassFactory}) {
    // Starts out non-null so that the check below proves the component wrote the null itself.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(file->QueryInterface(iid, &none), E_NOINTERFACE) << GuidText(iid);
    EXPECT_EQ(none, nullptr);
  }
  // The loops' pointers went with their scopes, but this one still counts. It has to go before the
  // file's Release can return 0.
  identity.Reset();
  EXPECT_EQ(file.Release(), 0u);
}

// An outer object that aggregates the component: it counts its own
// references and answers IUnknown itself.
using Outer = CountedObject<IUnknown>;

TEST(ComClient, AggregatedOnlyThroughItsOwnUnknown) {
  // Lives on the stack, so its count does not govern its lifetime. The test reads the count to see
  // which references the component takes and gives back.
  Outer outer;
  void* refused = reinterpret_cast<void*>(1);
  // At creation an outer object may ask for IUnknown alone, because it needs the component's own,
  // non-delegating one to control its lifetime. Any other interface must be refused, with the out
  // pointer nulled.
  EXPECT_EQ(CoCreateInstance(CLSID_CFLVFile3, &outer, CLSCTX_INPROC_SERVER, IID_IFLVFile3, &refused),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(refused, nullptr);

  Ref<IUnknown> inner;
  ASSERT_EQ(CoCreateInstance(CLSID_CFLVFile3, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, inner.put_void()), S_OK);
  // The inner unknown must be the component's own. If it were the outer object's, the outer could
  // never reach the component's interfaces or release it.
  ASSERT_NE(static_cast<void*>(inner.get()), static_cast<void*>(&outer));
  {
    Ref<IFLVFile3> file;
    ASSERT_EQ(inner->QueryInterface(IID_IFLVFile3, file.put_void()), S_OK);
    // The interfaces count on the outer object and answer with its identity.
    EXPECT_EQ(outer.refs, 2u);
    Ref<IUnknown> identity;
    ASSERT_EQ(file->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
    EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&outer));
  }
  // The file and the identity each held one reference on the outer object. Both ended with the
  // block, which leaves the 1 it started with.
  EXPECT_EQ(outer.refs, 1u);
  // The inner unknown keeps a count of its own, which the interfaces handed out above did not
  // touch. The creator's reference was the last.
  EXPECT_EQ(inner.Release(), 0u);
}

// Windows-ABI GCC: a pointer to a virtual member holds 1 + the method's
// byte offset in the table, so it gives the header's own layout.
template <typename Method>
std::ptrdiff_t VtableOffset(Method method) {
  // A member pointer is wider than one word here, so the array takes its size from the type. The
  // bytes are copied because the language offers no cast from a member pointer to an integer.
  std::ptrdiff_t words[sizeof(Method) / sizeof(std::ptrdiff_t)] = {};
  std::memcpy(words, &method, sizeof(Method));
  // The first method after IDispatch sits in slot 7. With 4-byte pointers the word holds 29, and
  // the offset is 28.
  return words[0] - 1;
}

// One expected function. The offset comes from the C++ header and the rest is written by hand, so
// the type library is checked against both. The kind is needed because a property's get and put
// share a name and a dispatch id.
struct FunctionRow {
  std::ptrdiff_t vtableOffset;  // from the generated header
  const wchar_t* name;
  MEMBERID dispId;
  INVOKEKIND kind;
};

constexpr INVOKEKIND kMethod = INVOKE_FUNC;
constexpr INVOKEKIND kGet = INVOKE_PROPERTYGET;
constexpr INVOKEKIND kPut = INVOKE_PROPERTYPUT;
// The C++ member and the library name are given separately, since accessors carry get_ or put_
// only in C++. A member the header lacks stops the build.
#define VOZI_ROW(member, name, id, kind) {VtableOffset(&IOrvoVideoFileTemplate::member), name, id, kind}

// The interface's 61 functions in table order.
std::vector<FunctionRow> TemplateFunctions() {
  // The order matters: row i is compared with function i of the type information. There are 46
  // dispatch ids, and 15 properties have a put beside their get, which makes 61 rows. The ids jump
  // from 300044 to 300050.
  return {
      VOZI_ROW(get_Status, L"Status", 300001, kGet),
      VOZI_ROW(OpenFile, L"OpenFile", 300002, kMethod),
      VOZI_ROW(CreateVideoFile, L"CreateVideoFile", 300003, kMethod),
      VOZI_ROW(CloseFile, L"CloseFile", 300004, kMethod),
      VOZI_ROW(SetAddParam, L"SetAddParam", 300005, kMethod),
      VOZI_ROW(GetAddParam, L"GetAddParam", 300006, kMethod),
      VOZI_ROW(ReadVideo, L"ReadVideo", 300007, kMethod),
      VOZI_ROW(ReadAudio, L"ReadAudio", 300008, kMethod),
      VOZI_ROW(ReadAudioSamples, L"ReadAudioSamples", 300009, kMethod),
      VOZI_ROW(ReadData, L"ReadData", 300010, kMethod),
      VOZI_ROW(WriteVideo, L"WriteVideo", 300011, kMethod),
      VOZI_ROW(WriteAudio, L"WriteAudio", 300012, kMethod),
      VOZI_ROW(WriteData, L"WriteData", 300013, kMethod),
      VOZI_ROW(get_SeekEnabled, L"SeekEnabled", 300014, kGet),
      VOZI_ROW(get_SeekMode, L"SeekMode", 300015, kGet),
      VOZI_ROW(put_SeekMode, L"SeekMode", 300015, kPut),
      VOZI_ROW(Seek, L"Seek", 300016, kMethod),
      VOZI_ROW(SkipVideo, L"SkipVideo", 300017, kMethod),
      VOZI_ROW(SkipAudio, L"SkipAudio", 300018, kMethod),
      VOZI_ROW(SkipData, L"SkipData", 300019, kMethod),
      VOZI_ROW(get_CompressedVideo, L"CompressedVideo", 300020, kGet),
      VOZI_ROW(put_CompressedVideo, L"CompressedVideo", 300020, kPut),
      VOZI_ROW(get_CompressedAudio, L"CompressedAudio", 300021, kGet),
      VOZI_ROW(put_CompressedAudio, L"CompressedAudio", 300021, kPut),
      VOZI_ROW(get_CompressedData, L"CompressedData", 300022, kGet),
      VOZI_ROW(put_CompressedData, L"CompressedData", 300022, kPut),
      VOZI_ROW(get_videoFormat, L"videoFormat", 300023, kGet),
      VOZI_ROW(put_videoFormat, L"videoFormat", 300023, kPut),
      VOZI_ROW(get_audioFormat, L"audioFormat", 300024, kGet),
      VOZI_ROW(put_audioFormat, L"audioFormat", 300024, kPut),
      VOZI_ROW(get_dataFormat, L"dataFormat", 300025, kGet),
      VOZI_ROW(put_dataFormat, L"dataFormat", 300025, kPut),
      VOZI_ROW(get_videoCurrentTime, L"videoCurrentTime", 300026, kGet),
      VOZI_ROW(get_audioCurrentTime, L"audioCurrentTime", 300027, kGet),
      VOZI_ROW(get_dataCurrentTime, L"dataCurrentTime", 300028, kGet),
      VOZI_ROW(get_videoDuration, L"videoDuration", 300029, kGet),
      VOZI_ROW(get_audioDuration, L"audioDuration", 300030, kGet),
      VOZI_ROW(get_dataDuration, L"dataDuration", 300031, kGet),
      VOZI_ROW(get_videoTracksCount, L"videoTracksCount", 300032, kGet),
      VOZI_ROW(put_videoTracksCount, L"videoTracksCount", 300032, kPut),
      VOZI_ROW(get_audioTracksCount, L"audioTracksCount", 300033, kGet),
      VOZI_ROW(put_audioTracksCount, L"audioTracksCount", 300033, kPut),
      VOZI_ROW(get_dataTracksCount, L"dataTracksCount", 300034, kGet),
      VOZI_ROW(put_dataTracksCount, L"dataTracksCount", 300034, kPut),
      VOZI_ROW(get_videoTrackNumber, L"videoTrackNumber", 300035, kGet),
      VOZI_ROW(put_videoTrackNumber, L"videoTrackNumber", 300035, kPut),
      VOZI_ROW(get_audioTrackNumber, L"audioTrackNumber", 300036, kGet),
      VOZI_ROW(put_audioTrackNumber, L"audioTrackNumber", 300036, kPut),
      VOZI_ROW(get_dataTrackNumber, L"dataTrackNumber", 300037, kGet),
      VOZI_ROW(put_dataTrackNumber, L"dataTrackNumber", 300037, kPut),
      VOZI_ROW(get_availableVideoFormatsCount, L"availableVideoFormatsCount", 300038, kGet),
      VOZI_ROW(get_availableVideoFormat, L"availableVideoFormat", 300039, kGet),
      VOZI_ROW(get_availableAudioFormatsCount, L"availableAudioFormatsCount", 300040, kGet),
      VOZI_ROW(get_availableAudioFormat, L"availableAudioFormat", 300041, kGet),
      VOZI_ROW(get_availableDataFormatsCount, L"availableDataFormatsCount", 300042, kGet),
      VOZI_ROW(get_availableDataFormat, L"availableDataFormat", 300043, kGet),
      VOZI_ROW(get_VideoFrameTrasformFilter, L"VideoFrameTrasformFilter", 300044, kGet),
      VOZI_ROW(get_ExtraData, L"ExtraData", 300050, kGet),
      VOZI_ROW(put_ExtraData, L"ExtraData", 300050, kPut),
      VOZI_ROW(get_ExtraDataEnabled, L"ExtraDataEnabled", 300051, kGet),
      VOZI_ROW(put_ExtraDataEnabled, L"ExtraDataEnabled", 300051, kPut),
  };
}
#undef VOZI_ROW

// The type's attributes, copied out of the type information.
TYPEATTR Attributes(ITypeInfo* info) {
  TYPEATTR* attributes = nullptr;
  // Stays all zero when the call fails, so the callers' comparisons fail instead of reading a null
  // pointer. Only plain fields such as the GUID, kind and counts should be used from the copy, as
  // the original is given back here.
  TYPEATTR copy{};
  if (SUCCEEDED(info->GetTypeAttr(&attributes))) {
    copy = *attributes;
    info->ReleaseTypeAttr(attributes);
  }
  return copy;
}

// The type information that implementation slot index of info refers to
// (-1: the interface side of a dual dispinterface).
HRESULT ImplementedType(ITypeInfo* info, UINT index, ITypeInfo** out) {
  // Goes in two steps: the index gives a reference handle, which means something only to this
  // info, and the handle gives the type. If the first step fails, out is left untouched.
  HREFTYPE ref = 0;
  const HRESULT hr = info->GetRefTypeOfImplType(index, &ref);
  return FAILED(hr) ? hr : info->GetRefTypeInfo(ref, out);
}

std::wstring MemberName(ITypeInfo* info, MEMBERID id) {
  // Room for one name, and the first is the member's own, with parameter names after it. On
  // failure the question mark shows up as a mismatch in the caller's check.
  BSTR names[1] = {};
  UINT count = 0;
  if (FAILED(info->GetNames(id, names, 1, &count)) || count != 1) return L"?";
  return Text(names[0]);
}

TEST(ComClient, TypeInformationComesFromTheEmbeddedLibrary) {
  Ref<IDispatch> file;
  ASSERT_EQ(CreateFile3(IID_IDispatch, file.put_void()), S_OK);
  UINT count = 0;
  EXPECT_EQ(file->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);

  Ref<ITypeInfo> dual;
  ASSERT_EQ(file->GetTypeInfo(0, 0, dual.put()), S_OK);
  const TYPEATTR dualAttributes = Attributes(dual.get());
  EXPECT_TRUE(IsEqualIID(dualAttributes.guid, IID_IFLVFile3));
  // The dual flag says the interface can be described both as a dispinterface and as a vtable
  // interface. The branch further down handles either form.
  EXPECT_NE(dualAttributes.wTypeFlags & TYPEFLAG_FDUAL, 0);
  Ref<ITypeLib> library;
  UINT index = 0;
  ASSERT_EQ(dual->GetContainingTypeLib(library.put(), &index), S_OK);
  TLIBATTR* libraryAttributes = nullptr;
  ASSERT_EQ(library->GetLibAttr(&libraryAttributes), S_OK);
  EXPECT_TRUE(IsEqualGUID(libraryAttributes->guid, LIBID_VoziRIDArud3)) << GuidText(libraryAttributes->guid);
  EXPECT_EQ(libraryAttributes->wMajorVerNum, 1);
  EXPECT_EQ(libraryAttributes->wMinorVerNum, 0);
  library->ReleaseTLibAttr(libraryAttributes);
  BSTR libraryName = nullptr;
  BSTR libraryHelp = nullptr;
  // The index -1 asks for the library's own name and help text, not those of one of its types.
  ASSERT_EQ(library->GetDocumentation(-1, &libraryName, &libraryHelp, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(libraryName), L"VoziRIDArud3");
  EXPECT_EQ(Text(libraryHelp), L"VoziRIDArud3 1.0 Type Library");

  // IFLVFile3's vtable side adds nothing to the template it derives from.
  Ref<ITypeInfo> derived;
  // A dual interface may be presented from its dispatch side, where index -1 leads to the vtable
  // side. Otherwise the info is already the vtable side, and the query just takes a second
  // reference to it.
  if (dualAttributes.typekind == TKIND_DISPATCH) {
    ASSERT_EQ(ImplementedType(dual.get(), static_cast<UINT>(-1), derived.put()), S_OK);
  } else {
    ASSERT_EQ(dual->QueryInterface(IID_ITypeInfo, derived.put_void()), S_OK);
  }
  EXPECT_EQ(Attributes(derived.get()).typekind, TKIND_INTERFACE);
  EXPECT_EQ(Attributes(derived.get()).cFuncs, 0);
  Ref<ITypeInfo> base;
  // For a vtable interface, implementation slot 0 is the interface it derives from.
  ASSERT_EQ(ImplementedType(derived.get(), 0, base.put()), S_OK);
  const TYPEATTR baseAttributes = Attributes(base.get());
  EXPECT_TRUE(IsEqualIID(baseAttributes.guid, IID_IOrvoVideoFileTemplate));
  EXPECT_EQ(baseAttributes.typekind, TKIND_INTERFACE);

  const std::vector<FunctionRow> rows = TemplateFunctions();
  ASSERT_EQ(rows.size(), 61u);
  // Both sizes are asserted before the loop, which indexes the rows and the type information with
  // the same i.
  ASSERT_EQ(baseAttributes.cFuncs, 61);
  for (UINT i = 0; i < rows.size(); ++i) {
    const FunctionRow& row = rows[i];
    FUNCDESC* function = nullptr;
    ASSERT_EQ(base->GetFuncDesc(i, &function), S_OK);
    EXPECT_EQ(MemberName(base.get(), function->memid), row.name) << "function " << i + 1;
    EXPECT_EQ(function->memid, row.dispId) << row.name;
    EXPECT_EQ(function->invkind, row.kind) << row.name;
    // After IUnknown's three and IDispatch's four slots, in table order, as
    // the generated header lays the interface out.
    EXPECT_EQ(function->oVft, static_cast<SHORT>((7 + i) * sizeof(void*))) << row.name;
    EXPECT_EQ(function->oVft, row.vtableOffset) << row.name;
    base->ReleaseFuncDesc(function);
  }

  // The object's own dispatch reaches nothing by name or identifier.
  LPOLESTR status = const_cast<LPOLESTR>(L"Status");
  DISPID id = 0;
  EXPECT_EQ(file->GetIDsOfNames(IID_NULL, &status, 1, 0, &id), DISP_E_UNKNOWNNAME);
  DISPPARAMS none{};
  // 300001 is the id the type library gives Status, yet Invoke refuses it. Clients have to call
  // through the vtable, although the type information describes a dispatch interface.
  EXPECT_EQ(file->Invoke(300001, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  base.Reset();
  derived.Reset();
  library.Reset();
  dual.Reset();
  EXPECT_EQ(file.Release(), 0u);
}

TEST(ComClient, ClassInformationNamesTheInterfacesAndTheEvents) {
  Ref<IProvideClassInfo2> provider;
  ASSERT_EQ(CreateFile3(IID_IProvideClassInfo2, provider.put_void()), S_OK);
  GUID events{};
  EXPECT_EQ(provider->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events), S_OK);
  EXPECT_TRUE(IsEqualIID(events, DIID__IFLVFile3Events));
  // The default source interface is the one kind of GUID defined for this call, so the next number
  // up must be refused.
  EXPECT_EQ(provider->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID + 1, &events), E_INVALIDARG);

  Ref<ITypeInfo> coclass;
  ASSERT_EQ(provider->GetClassInfo(coclass.put()), S_OK);
  const TYPEATTR attributes = Attributes(coclass.get());
  EXPECT_TRUE(IsEqualCLSID(attributes.guid, CLSID_CFLVFile3));
  EXPECT_EQ(attributes.typekind, TKIND_COCLASS);
  BSTR help = nullptr;
  ASSERT_EQ(coclass->GetDocumentation(MEMBERID_NIL, nullptr, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(help), L"RaruVIZIzad Class");

  struct Implemented {
    const IID* iid;
    INT flags;
  };
  // Listed in the order of the coclass, since the loop compares by index. The source flag marks
  // the interface that the object calls and its client implements.
  const Implemented expected[] = {{&IID_IFLVFile3, IMPLTYPEFLAG_FDEFAULT},
                                  {&IID_IOrvoVideoFileTemplate, 0},
                                  {&DIID__IFLVFile3Events, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
  ASSERT_EQ(attributes.cImplTypes, 3);
  for (UINT i = 0; i < 3; ++i) {
    // Starts at -1 because 0 is a proper answer, the one expected for the second entry.
    INT flags = -1;
    EXPECT_EQ(coclass->GetImplTypeFlags(i, &flags), S_OK);
    EXPECT_EQ(flags, expected[i].flags) << i;
    Ref<ITypeInfo> type;
    ASSERT_EQ(ImplementedType(coclass.get(), i, type.put()), S_OK);
    EXPECT_TRUE(IsEqualIID(Attributes(type.get()).guid, *expected[i].iid)) << i;
    if (i != 2) continue;
    // The event: ProcessVideoFile(ID, Percent, Cancel), dispatch id 1.
    ASSERT_EQ(Attributes(type.get()).cFuncs, 1);
    FUNCDESC* function = nullptr;
    ASSERT_EQ(type->GetFuncDesc(0, &function), S_OK);
    EXPECT_EQ(function->memid, kDispIdProcessVideoFile);
    BSTR names[4] = {};
    UINT count = 0;
    ASSERT_EQ(type->GetNames(function->memid, names, 4, &count), S_OK);
    // GetNames puts the method first and its parameters after it, so one method and three
    // parameters make four. Each string is freed by Text below.
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(Text(names[0]), L"ProcessVideoFile");
    EXPECT_EQ(Text(names[1]), L"ID");
    EXPECT_EQ(Text(names[2]), L"Percent");
    EXPECT_EQ(Text(names[3]), L"Cancel");
    type->ReleaseFuncDesc(function);
  }
  coclass.Reset();
  EXPECT_EQ(provider.Release(), 0u);
}

// The host's side of the event interface: records what ProcessVideoFile
// brings, on which thread.
class EventSink final : public CountedObject<IDispatch, IID_IDispatch, DIID__IFLVFile3Events> {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    // A call of the wrong shape is counted and refused before the arguments are touched, as fewer
    // than three would make the indexing below run past the array.
    if (id != kDispIdProcessVideoFile || flags != DISPATCH_METHOD || params == nullptr || params->cArgs != 3 ||
        params->cNamedArgs != 0) {
      ++malformed;
      return DISP_E_MEMBERNOTFOUND;
    }
    // By position, last parameter first.
    const VARIANT* args = params->rgvarg;
    // The reversed order puts ID in args[2], Percent in args[1] and Cancel in args[0]. Cancel
    // comes as a reference to a short that must start at 0, and its type and pointer are checked
    // before it is read. Wrong values are counted, but the percentage is still recorded.
    if (args[2].vt != VT_I4 || args[1].vt != VT_I4 || args[0].vt != (VT_I2 | VT_BYREF) || args[0].piVal == nullptr ||
        *args[0].piVal != 0 || args[2].lVal != 0 || GetCurrentThreadId() != thread) {
      ++malformed;
    }
    percents.push_back(args[1].lVal);
    return S_OK;
  }

  // Taken when the sink is built, on the test's own thread. Events must arrive on that same
  // thread.
  DWORD thread = GetCurrentThreadId();
  int malformed = 0;
  std::vector<LONG> percents;
};

std::wstring Widen(const char* text) {
  // The length counts the terminator because the input length is -1: "a.flv" gives 6. The
  // terminator is written into the string and then dropped, which leaves 5 characters.
  std::wstring out(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), static_cast<int>(out.size()));
  out.pop_back();
  return out;
}

TEST(ComClient, TheConnectedSinkHearsTheScanOfOpenFile) {
  // Has to come before OpenFile, which creates the host's format and codec classes through COM.
  RegisterHostClasses();
  // Declared before the file and the connection point, so it is destroyed after them, even when an
  // assertion leaves the test early. The component holds a pointer to it while connected.
  EventSink sink;
  Ref<IFLVFile3> file;
  ASSERT_EQ(CreateFile3(IID_IFLVFile3, file.put_void()), S_OK);
  Ref<IConnectionPointContainer> container;
  ASSERT_EQ(file->QueryInterface(IID_IConnectionPointContainer, container.put_void()), S_OK);
  Ref<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(DIID__IFLVFile3Events, point.put()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);

  const std::wstring demo = Widen(VOZI_DEMO_FLV);
  BSTR path = SysAllocString(demo.c_str());
  EXPECT_EQ(file->OpenFile(path), S_OK);
  EXPECT_EQ(sink.malformed, 0);
  // An assertion, not an expectation, because front() and back() below need at least one entry.
  ASSERT_FALSE(sink.percents.empty());
  // Each report must be higher than the one before, so a repeated percentage fails as well.
  for (std::size_t i = 1; i < sink.percents.size(); ++i) EXPECT_LT(sink.percents[i - 1], sink.percents[i]);
  EXPECT_GE(sink.percents.front(), 0);
  EXPECT_EQ(sink.percents.back(), 100);

  // The component made the host's formats and codecs through the system:
  // both streams are usable, and a frame comes out decoded.
  LONG tracks = 0;
  EXPECT_EQ(file->get_videoTracksCount(&tracks), S_OK);
  EXPECT_EQ(tracks, 1);
  EXPECT_EQ(file->get_audioTracksCount(&tracks), S_OK);
  EXPECT_EQ(tracks, 1);
  Ref<IUnknown> frame;
  EXPECT_EQ(file->ReadVideo(frame.put()), S_OK);
  EXPECT_NE(frame.get(), nullptr);
  frame.Reset();

  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  // Back to the sink's own reference: the connection point has given up the one it took in Advise.
  EXPECT_EQ(sink.refs, 1u);
  const std::size_t heard = sink.percents.size();
  // The same file is opened again on the same object. The list must not grow now that the sink is
  // disconnected.
  EXPECT_EQ(file->OpenFile(path), S_OK);
  SysFreeString(path);
  EXPECT_EQ(sink.percents.size(), heard);
  // The connection point and the container are ways into the same object, so they are let go
  // before its last reference is counted.
  point.Reset();
  container.Reset();
  EXPECT_EQ(file.Release(), 0u);
}

TEST(ComClient, AFailingCallLeavesErrorInformation) {
  Ref<IFLVFile3> file;
  ASSERT_EQ(CreateFile3(IID_IFLVFile3, file.put_void()), S_OK);
  // Error information belongs to the thread and can outlast the call that set it. Clearing it
  // first means that whatever is found below came from this OpenFile.
  SetErrorInfo(0, nullptr);
  BSTR missing = SysAllocString(L"Z:\\no\\such\\folder\\missing.flv");
  // The constant is too large for a signed HRESULT, so it needs the cast to be compared.
  EXPECT_EQ(file->OpenFile(missing), static_cast<HRESULT>(0x80040304));
  SysFreeString(missing);

  Ref<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  ASSERT_NE(info.get(), nullptr);
  GUID guid{};
  EXPECT_EQ(info->GetGUID(&guid), S_OK);
  EXPECT_TRUE(IsEqualIID(guid, IID_IFLVFile3));
  BSTR description = nullptr;
  BSTR source = nullptr;
  EXPECT_EQ(info->GetDescription(&description), S_OK);
  EXPECT_EQ(info->GetSource(&source), S_OK);
  EXPECT_EQ(Text(description), L"File format error.");
  EXPECT_EQ(Text(source), kVoziProgId);
  info.Reset();
  // Fetching error information also removes it from the thread, so a second fetch finds none and
  // answers S_FALSE.
  EXPECT_EQ(GetErrorInfo(0, info.put()), S_FALSE);
  EXPECT_EQ(file.Release(), 0u);
}

TEST(ComClient, TheModuleUnloadsOnceTheLastObjectAndLockAreGone) {
  // Asks the in-process DLLs whether they can go and unloads those that agree, so it tests the
  // component's own count of objects and locks. Here it clears away what earlier tests loaded, to
  // start from an unloaded module.
  CoFreeUnusedLibraries();
  ASSERT_FALSE(ModuleLoaded()) << "an earlier test left an object behind";

  Ref<IFLVFile3> file;
  ASSERT_EQ(CreateFile3(IID_IFLVFile3, file.put_void()), S_OK);
  {
    // The type library is kept while objects live; it does not hold the module.
    Ref<ITypeInfo> info;
    ASSERT_EQ(file->GetTypeInfo(0, 0, info.put()), S_OK);
  }
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ModuleLoaded());
  EXPECT_EQ(file.Release(), 0u);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ModuleLoaded());

  // A server lock keeps it as an object does; the factory itself is let go
  // at once each time.
  const auto lockServer = [](BOOL lock) {
    Ref<IClassFactory> factory;
    // A failed assertion leaves only this lambda, and the test goes on to its own checks. The
    // factory is released on return, so afterwards nothing but the lock can hold the module.
    ASSERT_EQ(CoGetClassObject(CLSID_CFLVFile3, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void()),
              S_OK);
    EXPECT_EQ(factory->LockServer(lock), S_OK);
  };
  lockServer(TRUE);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ModuleLoaded());
  // The unlock goes through a newly fetched factory, so the lock has to be counted for the whole
  // module and not for one factory pointer.
  lockServer(FALSE);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ModuleLoaded());
}

// Runs regsvr32 silently on the module; its exit code.
DWORD RunRegsvr32(const std::wstring& options, const std::wstring& module) {
  // The silent switch keeps message boxes from stopping the run, and the quotes keep a path with
  // spaces in one piece. Options may be empty, or /u to unregister.
  std::wstring command = L"regsvr32.exe /s " + options + L" \"" + module + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets the string's own writable buffer
  // and not a constant.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return static_cast<DWORD>(-1);
  }
  // Waits without a limit, so the registry is settled when the function returns. An exit code of 0
  // is success, and -1 as a DWORD means the process did not start or its code could not be read.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = static_cast<DWORD>(-1);
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

struct KeyValue {
  std::wstring key;
  const wchar_t* name;  // null: the default value
  std::wstring value;   // empty: the key only
};

TEST(ComClient, RegistrationWritesTheClassKeysAndRemovalLeavesTheRoots) {
  const std::wstring clsid = L"CLSID\\" + GuidText(CLSID_CFLVFile3);
  const std::wstring appId = GuidText(LIBID_VoziRIDArud3);
  const std::wstring typeLib = L"TypeLib\\" + appId + L"\\1.0";
  std::wstring module;
  // The path is read while the class is still registered. After the removal the registry no longer
  // holds it, and it is needed to register the DLL again.
  ASSERT_TRUE(ReadClassesValue(clsid + L"\\InprocServer32", nullptr, &module)) << "regsvr32 has not run";

  // Every key listed here must be gone after the removal, so the table may hold only keys that
  // belong to this component, never a root shared with other software.
  const std::vector<KeyValue> keys = {
      {L"VoziRIDArud3.VoziRIDArud3.1", nullptr, L"CFLVFile3 Object"},
      {L"VoziRIDArud3.VoziRIDArud3.1\\CLSID", nullptr, GuidText(CLSID_CFLVFile3)},
      {L"VoziRIDArud3.RaruVIZIzad", nullptr, L"CFLVFile3 Object"},
      {L"VoziRIDArud3.RaruVIZIzad\\CLSID", nullptr, GuidText(CLSID_CFLVFile3)},
      {L"VoziRIDArud3.RaruVIZIzad\\CurVer", nullptr, L"VoziRIDArud3.VoziRIDArud3.1"},
      {clsid, nullptr, L"CFLVFile3 Object"},
      {clsid, L"AppID", appId},
      {clsid + L"\\ProgID", nullptr, L"VoziRIDArud3.VoziRIDArud3.1"},
      {clsid + L"\\VersionIndependentProgID", nullptr, L"VoziRIDArud3.RaruVIZIzad"},
      {clsid + L"\\Programmable", nullptr, L""},
      {clsid + L"\\InprocServer32", L"ThreadingModel", L"apartment"},
      {clsid + L"\\TypeLib", nullptr, appId},
      {L"AppID\\" + appId, nullptr, L"VoziRIDArud3"},
      {L"AppID\\VoziRIDArud3.DLL", L"AppID", appId},
      // Written by the system's type-library registration.
      {typeLib, nullptr, L"VoziRIDArud3 1.0 Type Library"},
      {typeLib + L"\\0\\win32", nullptr, module},
      {L"Interface\\" + GuidText(IID_IFLVFile3), nullptr, L"IFLVFile3"},
      {L"Interface\\" + GuidText(IID_IOrvoVideoFileTemplate), nullptr, L"IOrvoVideoFileTemplate"},
  };
  const auto expectRegistered = [&](const char* when) {
    for (const KeyValue& entry : keys) {
      std::wstring value;
      // The Programmable key is such a case: it has no value to compare, so its presence is
      // enough.
      if (entry.value.empty()) {
        EXPECT_TRUE(ClassesKeyExists(entry.key)) << when << ": " << entry.key;
      } else {
        EXPECT_TRUE(ReadClassesValue(entry.key, entry.name, &value)) << when << ": " << entry.key;
        EXPECT_EQ(value, entry.value) << when << ": " << entry.key;
      }
    }
  };
  expectRegistered("after regsvr32");

  // Registered again on every way out of the block, so that a second run of
  // the program finds the DLL as the test script left it.
  struct RegisterAgain {
    // Refers to the test's own string, which is declared before the block and so outlives the
    // guard.
    const std::wstring& module;
    // A destructor cannot return a value, so the exit code goes out through this pointer.
    DWORD* result;
    ~RegisterAgain() { *result = RunRegsvr32(L"", module); }
  };
  DWORD registeredAgain = static_cast<DWORD>(-1);
  {
    // Set up before the first removal, because a failed assertion returns from the test at once
    // and the destructor still has to run then.
    const RegisterAgain again{module, &registeredAgain};
    ASSERT_EQ(RunRegsvr32(L"/u", module), 0u);
    for (const KeyValue& entry : keys) {
      EXPECT_FALSE(ClassesKeyExists(entry.key)) << "after regsvr32 /u: " << entry.key;
    }
    // The roots are shared by every registered class on the machine, so the removal must stop
    // below them.
    for (const wchar_t* root : {L"CLSID", L"AppID", L"TypeLib", L"Interface"}) {
      EXPECT_TRUE(ClassesKeyExists(root)) << root;
    }
    CLSID none{};
    EXPECT_NE(CLSIDFromProgID(kVoziProgId, &none), S_OK);
    // Removing what is not there is no failure.
    EXPECT_EQ(RunRegsvr32(L"/u", module), 0u);
  }
  // The guard wrote this at the closing brace above, so it can be checked only from here on. Its
  // starting value of -1 would fail.
  ASSERT_EQ(registeredAgain, 0u);
  expectRegistered("after registering again");
}

}  // namespace

int main(int argc, char** argv) {
  // A video editor's thread: a single-threaded apartment, where the class's
  // "apartment" threading model puts the object beside its creator.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  testing::InitGoogleTest(&argc, argv);
  // The result is kept so that COM can be closed before the program returns. The tests hold their
  // interface pointers in local scopes, so those are released by then.
  const int result = RUN_ALL_TESTS();
  CoUninitialize();
  return result;
}
