// The component's DLL with the system's own COM types and functions, as a
// host sees it: strings it is given are oleaut32's, the error information it
// leaves is in oleaut32's slot of the thread, its texts are system BSTRs.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "platform/module_loader.h"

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

TEST(SystemOle, ErrorInformationAndStringsAreTheSystems) {
  std::string loadError;
  void* module = module_loader::Load(VOZI_MODULE_PATH, &loadError);
  ASSERT_NE(module, nullptr) << loadError;
  auto getClassObject = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
      module_loader::Find(module, "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(getClassObject(Guid(L"{CB79B49C-6F7C-42E0-A18A-1D5DA58D77ED}"), IID_IClassFactory,
                           reinterpret_cast<void**>(&factory)),
            S_OK);
  IDispatch* file = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, Guid(L"{7BEFAD05-7F24-4D73-AD6E-B8DFC2ED4418}"),
                                    reinterpret_cast<void**>(&file)),
            S_OK);
  factory->Release();

  SetErrorInfo(0, nullptr);
  BSTR missing = SysAllocString(L"Z:\\no\\such\\folder\\missing.flv");
  const auto openFile = reinterpret_cast<OpenFileMethod>((*reinterpret_cast<void***>(file))[kOpenFileSlot]);
  EXPECT_EQ(openFile(file, missing), static_cast<HRESULT>(0x80040304));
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

}  // namespace
