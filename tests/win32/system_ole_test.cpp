// The component's DLL with the system's own COM types and functions, as a
// host sees it: strings it is given are oleaut32's, the error information it
// leaves is in oleaut32's slot of the thread, its texts are system BSTRs.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "platform/module_loader.h"
#include "win32/counted_object.h"

namespace {

CLSID Guid(const wchar_t* text) {
  CLSID id{};
  EXPECT_EQ(CLSIDFromString(const_cast<LPOLESTR>(text), &id), S_OK) << text;
  return id;
}

// OpenFile's slot: IUnknown's three, IDispatch's four, get_Status, OpenFile.
constexpr int kOpenFileSlot = 8;
using OpenFileMethod = HRESULT(STDMETHODCALLTYPE*)(IDispatch* self, BSTR fileName);

std::wstring TakeText(BSTR text) {
  std::wstring out(text != nullptr ? text : L"", SysStringLen(text));
  SysFreeString(text);
  return out;
}

// A new component object from the DLL, as its IFLVFile3; null on failure.
IDispatch* CreateFromDll() {
  std::string loadError;
  void* module = module_loader::Load(VOZI_MODULE_PATH, &loadError);
  EXPECT_NE(module, nullptr) << loadError;
  auto getClassObject = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
      module_loader::Find(module, "DllGetClassObject"));
  if (getClassObject == nullptr) return nullptr;
  IClassFactory* factory = nullptr;
  if (FAILED(getClassObject(Guid(L"{CB79B49C-6F7C-42E0-A18A-1D5DA58D77ED}"), IID_IClassFactory,
                            reinterpret_cast<void**>(&factory)))) {
    return nullptr;
  }
  IDispatch* file = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, Guid(L"{7BEFAD05-7F24-4D73-AD6E-B8DFC2ED4418}"),
                                    reinterpret_cast<void**>(&file)),
            S_OK);
  factory->Release();
  return file;
}

template <typename Method>
Method Slot(IDispatch* object, int index) {
  return reinterpret_cast<Method>((*reinterpret_cast<void***>(object))[index]);
}

TEST(SystemOle, ErrorInformationAndStringsAreTheSystems) {
  IDispatch* file = CreateFromDll();
  ASSERT_NE(file, nullptr);
  SetErrorInfo(0, nullptr);
  BSTR missing = SysAllocString(L"Z:\\no\\such\\folder\\missing.flv");
  EXPECT_EQ(Slot<OpenFileMethod>(file, kOpenFileSlot)(file, missing), static_cast<HRESULT>(0x80040304));
  SysFreeString(missing);

  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  ASSERT_NE(info, nullptr);
  BSTR description = nullptr;
  BSTR source = nullptr;
  EXPECT_EQ(info->GetDescription(&description), S_OK);
  EXPECT_EQ(info->GetSource(&source), S_OK);
  EXPECT_EQ(TakeText(description), L"File format error.");
  EXPECT_EQ(TakeText(source), L"VoziRIDArud3.VoziRIDArud3.1");
  info->Release();
  // Taken once: the slot is empty again.
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
  EXPECT_EQ(file->Release(), 0u);
}

// A host's class factory, in the host's process, written on the system's
// headers alone: it counts its calls and makes nothing.
class RefusingFactory final : public CountedObject<IClassFactory, IID_IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** ppv) override {
    ++calls;
    *ppv = nullptr;
    return E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  int calls = 0;
};

// get_availableVideoFormat(0): IUnknown's three, IDispatch's four, then the
// interface's 52nd method; it creates the host's video format.
constexpr int kAvailableVideoFormatSlot = 7 + 51;
using AvailableFormatMethod = HRESULT(STDMETHODCALLTYPE*)(IDispatch* self, LONG index, IUnknown** format);

TEST(SystemOle, TheDllCreatesTheHostsClassesThroughTheSystem) {
  RefusingFactory factory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(Guid(L"{F635114A-6CDF-4415-B87C-2F2482E7AD01}"), &factory, CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  IDispatch* file = CreateFromDll();
  ASSERT_NE(file, nullptr);
  IUnknown* format = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(Slot<AvailableFormatMethod>(file, kAvailableVideoFormatSlot)(file, 0, &format), E_OUTOFMEMORY);
  EXPECT_EQ(format, nullptr);
  EXPECT_EQ(factory.calls, 1);
  EXPECT_EQ(file->Release(), 0u);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(factory.refs, 1u);
}

}  // namespace
