// The platform stand-ins: BSTR, VARIANT and byte arrays, thread error
// information, the class table, the registry store, the code page and the
// re-entrant mutex and apartments.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/apartment.h"
#include "platform/bstr.h"
#include "platform/class_table.h"
#include "platform/codepage.h"
#include "platform/com_ptr.h"
#include "platform/error_info.h"
#include "platform/heap.h"
#include "platform/mutex.h"
#include "platform/registry.h"
#include "platform/variant.h"
#include "support/scoped_locale.h"
#include "support/temp_file.h"

namespace {

// An object that counts its references and knows only IUnknown/IDispatch.
class CountedObject final : public IDispatch {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDispatch) return E_NOINTERFACE;
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the stack
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  ULONG refs = 1;
};

std::u16string Text(BSTR b) { return b ? std::u16string(AsU16(b), SysStringLen(b)) : std::u16string(); }

// --- BSTR ---

TEST(PlatformBstr, NullIsEmptyAndLengthsAreKept) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  SysFreeString(nullptr);

  BSTR abc = SysAllocString(u"abc");
  EXPECT_EQ(SysStringLen(abc), 3u);
  EXPECT_EQ(SysStringByteLen(abc), 6u);
  EXPECT_EQ(abc[3], 0);
  SysFreeString(abc);

  const char16_t withNul[] = {u'a', 0, u'b'};
  BSTR inner = SysAllocStringLen(withNul, 3);
  EXPECT_EQ(SysStringLen(inner), 3u);
  EXPECT_EQ(Text(inner), std::u16string(withNul, 3));
  SysFreeString(inner);

  BSTR zeroed = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(SysStringLen(zeroed), 4u);
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(zeroed[i], 0);
  SysFreeString(zeroed);

  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

// Long strings (a settings text of megabytes) take another allocation path:
// left to fill they are zeroed, copies keep every unit, and both free.
TEST(PlatformBstr, LongStringsAreZeroedOrCopiedWhole) {
  for (const UINT len : {UINT{1} << 19, (UINT{3} << 20) + 1}) {
    SCOPED_TRACE(len);
    BSTR zeroed = SysAllocStringLen(nullptr, len);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(SysStringLen(zeroed), len);
    bool zero = true;
    for (UINT i = 0; i <= len; ++i) zero = zero && zeroed[i] == 0;
    EXPECT_TRUE(zero);
    for (UINT i = 0; i < len; ++i) zeroed[i] = static_cast<OLECHAR>(i * 7 + 1);
    BSTR copy = SysAllocStringLen(zeroed, len);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(SysStringByteLen(copy), len * 2);
    EXPECT_EQ(Text(copy), Text(zeroed));
    EXPECT_EQ(copy[len], 0);
    SysFreeString(copy);
    SysFreeString(zeroed);
  }
}

TEST(PlatformBstr, OwnerCopiesMovesAndHandsOut) {
  CBstr a(u"hello");
  CBstr copy(a);
  EXPECT_NE(copy.get(), a.get());
  EXPECT_EQ(copy.View(), u"hello");
  CBstr moved(std::move(copy));
  EXPECT_EQ(copy.get(), nullptr);  // NOLINT: moved-from is empty
  EXPECT_EQ(moved.View(), u"hello");
  moved = a;
  EXPECT_NE(moved.get(), a.get());
  EXPECT_EQ(moved.View(), u"hello");
  a = CBstr(u"x");
  EXPECT_EQ(moved.View(), u"hello");

  CBstr none;
  EXPECT_TRUE(none.Empty());
  EXPECT_EQ(CBstr(none).get(), nullptr);
  EXPECT_EQ(none.Copy(), nullptr);

  BSTR out = a.Copy();
  EXPECT_NE(out, a.get());
  EXPECT_EQ(Text(out), u"x");
  CBstr adopted = CBstr::Attach(out);
  EXPECT_EQ(adopted.get(), out);
  *adopted.put() = SysAllocString(u"new");  // put frees the old text
  EXPECT_EQ(adopted.View(), u"new");
  BSTR detached = adopted.Detach();
  EXPECT_EQ(adopted.get(), nullptr);
  SysFreeString(detached);
}

TEST(PlatformBstr, Utf8Conversions) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case valid[] = {
      {"abc", u"abc"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a\xC3\xA9" "b\xF0\x9F\x98\x80\xE2\x82\xAC\xE2\x82\xAC" "cd", u"a\u00E9b\U0001F600\u20AC\u20ACcd"},
      {"", u""},
  };
  for (const Case& c : valid) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
  }
  // Bytes that are not UTF-8 become U+FFFD, one per byte that cannot start
  // a character.
  const Case invalid[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},             // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},   // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
  };
  for (const Case& c : invalid) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
  const char16_t lone[] = {0xD800, u'x'};
  EXPECT_EQ(Utf16ToUtf8(std::u16string_view(lone, 2)), "\xEF\xBF\xBDx");
}

// --- VARIANT and SAFEARRAY ---

TEST(PlatformVariant, CopyIsDeep) {
  CVariant text;
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"value");
  CVariant textCopy(text);
  EXPECT_EQ(textCopy.vt, VT_BSTR);
  EXPECT_NE(textCopy.bstrVal, text.bstrVal);
  VariantClear(&text);
  EXPECT_EQ(text.vt, VT_EMPTY);
  EXPECT_EQ(Text(textCopy.bstrVal), u"value");

  const BYTE bytes[] = {1, 2, 3};
  CVariant array;
  array.vt = VT_ARRAY | VT_UI1;
  array.parray = MakeByteArray(bytes, 3);
  CVariant arrayCopy;
  arrayCopy = array;
  ASSERT_NE(arrayCopy.parray, nullptr);
  EXPECT_NE(arrayCopy.parray, array.parray);
  static_cast<BYTE*>(array.parray->pvData)[0] = 9;
  EXPECT_EQ(ByteArrayToVector(arrayCopy.parray), (std::vector<BYTE>{1, 2, 3}));

  CVariant number;
  number.vt = VT_R8;
  number.dblVal = 2.5;
  CVariant numberCopy(number);
  EXPECT_EQ(numberCopy.vt, VT_R8);
  EXPECT_EQ(numberCopy.dblVal, 2.5);

  // Copying into a variant releases what it held.
  numberCopy = textCopy;
  EXPECT_EQ(Text(numberCopy.bstrVal), u"value");
  EXPECT_EQ(VariantCopy(&numberCopy, &numberCopy), S_OK);
  EXPECT_EQ(Text(numberCopy.bstrVal), u"value");
}

TEST(PlatformVariant, InterfacesAreCountedAndByrefIsNotOwned) {
  CountedObject object;
  for (const VARTYPE vt : {VARTYPE{VT_UNKNOWN}, VARTYPE{VT_DISPATCH}}) {
    {
      CVariant held;
      held.vt = vt;
      held.pdispVal = &object;
      object.AddRef();
      CVariant copy(held);
      EXPECT_EQ(object.refs, 3u);
      VariantClear(&copy);
      EXPECT_EQ(object.refs, 2u);
    }
    EXPECT_EQ(object.refs, 1u);
  }

  BSTR referenced = SysAllocString(u"kept");
  {
    CVariant byref;
    byref.vt = VT_BYREF | VT_BSTR;
    byref.pbstrVal = &referenced;
    CVariant copy(byref);
    EXPECT_EQ(copy.pbstrVal, &referenced);
  }
  EXPECT_EQ(Text(referenced), u"kept");  // neither clear freed it
  SysFreeString(referenced);
#if !defined(_WIN32)
  // The stand-ins refuse null pointers; the system's own functions do not
  // check them.
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
  EXPECT_EQ(VariantCopy(nullptr, nullptr), E_INVALIDARG);
#endif
}

TEST(PlatformSafeArray, ByteArrays) {
  const BYTE bytes[] = {7, 8, 9, 10};
  CSafeArray array(MakeByteArray(bytes, 4));
  ASSERT_NE(array.get(), nullptr);
  EXPECT_EQ(SafeArrayCount(array.get()), 4u);
  EXPECT_EQ(array.get()->cDims, 1);
  EXPECT_EQ(array.get()->cbElements, 1u);

  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array.get(), &data), S_OK);
  EXPECT_EQ(array.get()->cLocks, 1u);
  static_cast<BYTE*>(data)[3] = 11;
  EXPECT_EQ(SafeArrayUnaccessData(array.get()), S_OK);
  EXPECT_EQ(array.get()->cLocks, 0u);

  CSafeArray copy;
  ASSERT_EQ(SafeArrayCopy(array.get(), copy.put()), S_OK);
  EXPECT_EQ(ByteArrayToVector(copy.get()), (std::vector<BYTE>{7, 8, 9, 11}));

  CSafeArray empty(SafeArrayCreateVector(VT_UI1, 0, 0));
  ASSERT_NE(empty.get(), nullptr);
  EXPECT_EQ(SafeArrayCount(empty.get()), 0u);
  EXPECT_TRUE(ByteArrayToVector(empty.get()).empty());

  EXPECT_EQ(SafeArrayCount(nullptr), 0u);
#if defined(_WIN32)
  // The system's arrays hold any element type.
  CSafeArray longs(SafeArrayCreateVector(VT_I4, 0, 4));
  ASSERT_NE(longs.get(), nullptr);
  EXPECT_EQ(SafeArrayCount(longs.get()), 4u);
  EXPECT_EQ(longs.get()->cbElements, 4u);
#else
  EXPECT_EQ(SafeArrayCreateVector(VT_I4, 0, 4), nullptr);  // only byte arrays
#endif
  SAFEARRAY* none = MakeByteArray(nullptr, 0);
  EXPECT_EQ(SafeArrayCount(none), 0u);
  SafeArrayDestroy(none);
  SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(SafeArrayCopy(nullptr, &out), S_OK);
  EXPECT_EQ(out, nullptr);
}

// --- Error information ---

ComPtr<IErrorInfo> MakeError(const char16_t* description) {
  ComPtr<ICreateErrorInfo> create;
  EXPECT_EQ(CreateErrorInfo(create.put()), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(AsOle(description)));
  create->SetSource(const_cast<LPOLESTR>(AsOle(u"Test.Source")));
  create->SetGUID(IID_IDispatch);
  create->SetHelpContext(42);
  return create.As<IErrorInfo>();
}

TEST(PlatformErrorInfo, PerThreadAndClearedByGet) {
  ComPtr<IErrorInfo> info = MakeError(u"first");
  ASSERT_TRUE(info);
  EXPECT_EQ(SetErrorInfo(0, info.get()), S_OK);
  info.Reset();  // the thread's slot keeps its own reference

  bool otherSawNone = false;
  std::thread other([&] {
    ComPtr<IErrorInfo> seen;
    otherSawNone = GetErrorInfo(0, seen.put()) == S_FALSE && !seen;
    SetErrorInfo(0, MakeError(u"other").get());  // stays on that thread
  });
  other.join();
  EXPECT_TRUE(otherSawNone);

  ComPtr<IErrorInfo> got;
  ASSERT_EQ(GetErrorInfo(0, got.put()), S_OK);
  ASSERT_TRUE(got);
  CBstr description;
  CBstr source;
  GUID guid{};
  DWORD context = 0;
  got->GetDescription(description.put());
  got->GetSource(source.put());
  got->GetGUID(&guid);
  got->GetHelpContext(&context);
  EXPECT_EQ(description.View(), u"first");
  EXPECT_EQ(source.View(), u"Test.Source");
  EXPECT_EQ(guid, IID_IDispatch);
  EXPECT_EQ(context, 42u);

  ComPtr<IErrorInfo> again;
  EXPECT_EQ(GetErrorInfo(0, again.put()), S_FALSE);
  EXPECT_FALSE(again);

  SetErrorInfo(0, got.get());
  SetErrorInfo(0, nullptr);  // clears
  EXPECT_EQ(GetErrorInfo(0, again.put()), S_FALSE);
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
}

// The thread's slot holds one reference, given back when it is replaced,
// taken or cleared, and when the thread ends holding it.
TEST(PlatformErrorInfo, TheSlotHoldsOneReferenceUntilTheThreadEnds) {
  ComPtr<IErrorInfo> info = MakeError(u"counted");
  ASSERT_TRUE(info);
  const auto references = [&] {
    const ULONG n = info->AddRef() - 1;
    info->Release();
    return n;
  };
  std::thread ending([&] {
    SetErrorInfo(0, info.get());
    SetErrorInfo(0, info.get());  // the same object again: still one reference
    EXPECT_EQ(references(), 2u);
  });
  ending.join();
  EXPECT_EQ(references(), 1u);

  std::thread clearing([&] {
    SetErrorInfo(0, info.get());
    SetErrorInfo(0, MakeError(u"next").get());  // replaced
    EXPECT_EQ(references(), 1u);
    SetErrorInfo(0, info.get());
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(references(), 1u);
  });
  clearing.join();
  EXPECT_EQ(references(), 1u);
}

TEST(PlatformErrorInfo, ObjectAnswersBothInterfaces) {
  ComPtr<IErrorInfo> info = MakeError(u"x");
  EXPECT_TRUE(info.As<ICreateErrorInfo>());
  EXPECT_TRUE(info.As<IUnknown>());
  EXPECT_FALSE(info.As<IDispatch>());
}

// --- Class table ---

constexpr CLSID kTestClass = {0x5A1E0001, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kLocalOnlyClass = {0x5A1E0002, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kUnknownClass = {0x5A1E0003, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// The large-page hint leaves a zeroed block zeroed and keeps what is written.
TEST(PlatformHeap, LargePageHintKeepsTheContents) {
  constexpr std::size_t kBytes = 5u << 20;
  auto* block = static_cast<unsigned char*>(ProcessHeapAlloc(kBytes, true));
  ASSERT_NE(block, nullptr);
  ProcessHeapPreferLargePages(block, kBytes);
  ProcessHeapPreferLargePages(nullptr, kBytes);
  bool zero = true;
  for (std::size_t i = 0; i < kBytes; ++i) zero = zero && block[i] == 0;
  EXPECT_TRUE(zero);
  for (std::size_t i = 0; i < kBytes; ++i) block[i] = static_cast<unsigned char>(i % 251);
  bool kept = true;
  for (std::size_t i = 0; i < kBytes; ++i) kept = kept && block[i] == i % 251;
  EXPECT_TRUE(kept);
  ProcessHeapFree(block);
}

// Where a class nobody registered is looked for. On Windows a request that
// allows a local server goes to the system's service manager, which under
// Wine answers only after seconds.
#if defined(_WIN32)
constexpr DWORD kMissingClassContext = CLSCTX_INPROC_SERVER;
#else
constexpr DWORD kMissingClassContext = CLSCTX_ALL;
#endif

TEST(PlatformClassTable, CreatesRegisteredClassesInTheirContexts) {
  CountedObject object;
  int created = 0;
  const auto creator = [&](IUnknown*, REFIID riid, void** ppv) {
    ++created;
    return object.QueryInterface(riid, ppv);
  };
  RegisterClassObject(kTestClass, creator, CLSCTX_INPROC_SERVER);
  RegisterClassObject(kLocalOnlyClass, creator, CLSCTX_LOCAL_SERVER);
  EXPECT_TRUE(IsClassRegistered(kTestClass));

  struct Case {
    const CLSID* clsid;
    DWORD context;
    HRESULT expected;
  };
  const Case cases[] = {
      {&kTestClass, CLSCTX_INPROC_SERVER, S_OK},
      {&kTestClass, CLSCTX_ALL, S_OK},
#if !defined(_WIN32)
      // On Windows a host's classes are served in-process only, and a request
      // for a local server goes to the system's service manager.
      {&kTestClass, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
      {&kLocalOnlyClass, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
#endif
      {&kLocalOnlyClass, CLSCTX_SERVER, S_OK},
      {&kUnknownClass, kMissingClassContext, REGDB_E_CLASSNOTREG},
  };
  for (const Case& c : cases) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, c.context, IID_IDispatch, &out), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(out, static_cast<IDispatch*>(&object));
      static_cast<IDispatch*>(out)->Release();
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
  EXPECT_EQ(created, 3);
  EXPECT_EQ(object.refs, 1u);

  void* out = nullptr;
  EXPECT_EQ(CoCreateInstance(kTestClass, &object, CLSCTX_ALL, IID_IDispatch, &out), CLASS_E_NOAGGREGATION);
#if !defined(_WIN32)
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IDispatch, nullptr), E_POINTER);
#endif

  // Registering again replaces the factory.
  RegisterClassObject(kTestClass, [](IUnknown*, REFIID, void**) { return E_OUTOFMEMORY; });
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, &out), E_OUTOFMEMORY);

  UnregisterClassObject(kTestClass);
  UnregisterClassObject(kLocalOnlyClass);
  EXPECT_FALSE(IsClassRegistered(kTestClass));
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, kMissingClassContext, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(OleRun(&object), S_OK);
#if !defined(_WIN32)
  // The system's own functions do not check null pointers.
  EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
#endif
}

// A factory that throws is the host's fault, but what it throws must not
// reach the creator's caller.
TEST(PlatformClassTable, WhatAFactoryThrowsStopsAtCreation) {
  struct Case {
    const char* name;
    ClassCreator creator;
    HRESULT expected;
  };
  CountedObject object;
  const Case cases[] = {
      {"bad_alloc", [](IUnknown*, REFIID, void**) -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY},
      {"runtime_error", [](IUnknown*, REFIID, void**) -> HRESULT { throw std::runtime_error("x"); }, E_FAIL},
      {"not_an_exception_class", [](IUnknown*, REFIID, void**) -> HRESULT { throw 7; }, E_FAIL},
      {"after_handing_out",
       [&](IUnknown*, REFIID riid, void** ppv) -> HRESULT {
         object.QueryInterface(riid, ppv);
         object.Release();
         throw std::runtime_error("late");
       },
       E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegisterClassObject(kTestClass, c.creator);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, &out), c.expected);
    EXPECT_EQ(out, nullptr);
  }
  UnregisterClassObject(kTestClass);
  EXPECT_EQ(object.refs, 1u);
}

#if !defined(_WIN32)
CountedObject g_plainFactoryObject;

// Each thread looks classes up in a listing of its own: a change made on one
// thread must still reach a thread that looked up before it, a factory with
// state must go when its class is replaced even while such a thread lives,
// and a factory that registers classes while it runs keeps running.
TEST(PlatformClassTable, ChangesReachThreadsThatLookedUpBefore) {
  CountedObject object;
  const auto plainHands = +[](IUnknown*, REFIID riid, void** ppv) { return g_plainFactoryObject.QueryInterface(riid, ppv); };
  const auto plainRefuses = +[](IUnknown*, REFIID, void**) -> HRESULT { return E_OUTOFMEMORY; };
  const auto holding = [&] {
    // A factory owning a reference to the object while it is registered.
    ComPtr<IDispatch> held(static_cast<IDispatch*>(&object));
    return ClassCreator([held](IUnknown*, REFIID riid, void** ppv) { return held->QueryInterface(riid, ppv); });
  };
  const auto create = [](REFCLSID clsid) {
    void* out = nullptr;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, &out);
    if (out != nullptr) static_cast<IUnknown*>(out)->Release();
    return hr;
  };
  // Each change is made on this thread, then the other thread creates.
  struct Step {
    std::function<void()> change;
    HRESULT expected;
    ULONG objectRefs;  // right after the change
  };
  const Step steps[] = {
      {[&] { RegisterClassObject(kTestClass, plainHands); }, S_OK, 1},
      {[&] { RegisterClassObject(kTestClass, plainRefuses); }, E_OUTOFMEMORY, 1},
      {[&] { RegisterClassObject(kTestClass, holding(), CLSCTX_LOCAL_SERVER); }, S_OK, 2},
      {[&] { RegisterClassObject(kTestClass, plainHands); }, S_OK, 1},
      {[&] { RegisterClassObject(kTestClass, holding()); }, S_OK, 2},
      {[&] { UnregisterClassObject(kTestClass); }, REGDB_E_CLASSNOTREG, 1},
  };
  std::atomic<int> asked{-1}, answered{-2};
  std::vector<HRESULT> seen(std::size(steps));
  std::thread other([&] {
    EXPECT_EQ(create(kTestClass), REGDB_E_CLASSNOTREG);  // a listing from before the first change
    answered.store(-1);
    for (int i = 0; i < static_cast<int>(std::size(steps)); ++i) {
      while (asked.load() != i) std::this_thread::yield();
      seen[i] = create(kTestClass);
      answered.store(i);
    }
    while (asked.load() != -3) std::this_thread::yield();  // still alive while the main thread checks
  });
  while (answered.load() != -1) std::this_thread::yield();
  for (int i = 0; i < static_cast<int>(std::size(steps)); ++i) {
    steps[i].change();
    EXPECT_EQ(object.refs, steps[i].objectRefs) << "step " << i;
    asked.store(i);
    while (answered.load() != i) std::this_thread::yield();
    EXPECT_EQ(seen[i], steps[i].expected) << "step " << i;
  }
  EXPECT_EQ(object.refs, 1u);
  asked.store(-3);
  other.join();

  const ClassCreator registersWhileRunning = [&](IUnknown*, REFIID riid, void** ppv) {
    for (int i = 0; i < 20; ++i) RegisterClassObject(kLocalOnlyClass, i % 2 ? plainHands : plainRefuses);
    return object.QueryInterface(riid, ppv);
  };
  RegisterClassObject(kTestClass, registersWhileRunning);
  EXPECT_EQ(create(kTestClass), S_OK);
  EXPECT_EQ(create(kLocalOnlyClass), S_OK);
  UnregisterClassObject(kTestClass);
  UnregisterClassObject(kLocalOnlyClass);
  EXPECT_EQ(object.refs, 1u);
  EXPECT_EQ(g_plainFactoryObject.refs, 1u);
}
#endif

// --- Registry store ---

TEST(PlatformRegistry, KeysValuesAndTrees) {
  CRegistry reg;
  reg.SetValue("HKCR\\CLSID\\{X}\\InprocServer32", "", "C:\\dir\\module.dll");
  reg.SetValue("HKCR\\CLSID\\{X}\\InprocServer32", "ThreadingModel", "Apartment");
  reg.SetValue("HKCR\\CLSID\\{XY}", "", "sibling");
  EXPECT_TRUE(reg.KeyExists("HKCR\\CLSID"));  // parents are created
  EXPECT_TRUE(reg.KeyExists("HKCR\\CLSID\\{X}"));
  EXPECT_EQ(reg.GetValue("HKCR\\CLSID\\{X}\\InprocServer32", ""), "C:\\dir\\module.dll");
  EXPECT_EQ(reg.GetValue("HKCR\\CLSID\\{X}\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(reg.GetValue("HKCR\\CLSID\\{X}", "ThreadingModel"), std::nullopt);
  EXPECT_EQ(reg.GetValue("HKCR\\Missing", ""), std::nullopt);

  reg.DeleteTree("HKCR\\CLSID\\{X}");
  EXPECT_FALSE(reg.KeyExists("HKCR\\CLSID\\{X}"));
  EXPECT_FALSE(reg.KeyExists("HKCR\\CLSID\\{X}\\InprocServer32"));
  EXPECT_EQ(reg.GetValue("HKCR\\CLSID\\{XY}", ""), "sibling");  // a shared prefix is not a subkey
  EXPECT_TRUE(reg.KeyExists("HKCR\\CLSID"));
  reg.Clear();
  EXPECT_FALSE(reg.KeyExists("HKCR"));
}

TEST(PlatformRegistry, SaveAndLoadKeepEveryText) {
  CRegistry reg;
  reg.CreateKey("HKCU\\Empty");
  reg.SetValue("HKCR\\A", "", "default");
  reg.SetValue("HKCR\\A", "@", "a name that looks like the default");
  reg.SetValue("HKCR\\A", "k=v", "value with = and 100%");
  reg.SetValue("HKCR\\A", "[x", "y]");
  reg.SetValue("HKCR\\A\\Lines", "text", "two\nlines\r\n");
  TempFile file(".reg");
  ASSERT_TRUE(reg.SaveToFile(file.Path()));

  CRegistry loaded;
  loaded.SetValue("HKCR\\Stale", "", "dropped on load");
  ASSERT_TRUE(loaded.LoadFromFile(file.Path()));
  EXPECT_FALSE(loaded.KeyExists("HKCR\\Stale"));
  EXPECT_TRUE(loaded.KeyExists("HKCU\\Empty"));
  EXPECT_EQ(loaded.GetValue("HKCR\\A", ""), "default");
  EXPECT_EQ(loaded.GetValue("HKCR\\A", "@"), "a name that looks like the default");
  EXPECT_EQ(loaded.GetValue("HKCR\\A", "k=v"), "value with = and 100%");
  EXPECT_EQ(loaded.GetValue("HKCR\\A", "[x"), "y]");
  EXPECT_EQ(loaded.GetValue("HKCR\\A\\Lines", "text"), "two\nlines\r\n");

  EXPECT_FALSE(loaded.LoadFromFile("/nonexistent-folder/none.reg"));
  EXPECT_FALSE(reg.SaveToFile("/nonexistent-folder/none.reg"));
}

// --- Code page ---

// The thread locales of POSIX systems; the thread code pages of Windows are
// tested with its backend (tests/win32).
#if !defined(_WIN32)

struct CodePageCase {
  std::string bytes;
  std::u16string text;
};

void ExpectConversions(const std::vector<CodePageCase>& toUtf16, const std::vector<CodePageCase>& toAnsi) {
  for (const CodePageCase& c : toUtf16) EXPECT_EQ(AnsiToUtf16(c.bytes), c.text) << c.bytes;
  for (const CodePageCase& c : toAnsi) {
    EXPECT_EQ(Utf16ToAnsi(c.text), c.bytes);
    EXPECT_EQ(AnsiLength(c.text), c.bytes.size());
  }
}

TEST(PlatformCodePage, Utf8Locale) {
  ScopedLocale locale({"C.UTF-8", "C.utf8", "en_US.UTF-8"});
  if (!locale.Ok()) GTEST_SKIP() << "no UTF-8 locale here";
  ExpectConversions({{"a\xC3\xA9", u"a\u00E9"}, {"\xFF!", u"\uFFFD!"}, {"\xE2\x82", u"\uFFFD\uFFFD"}},
                    {{"a\xC3\xA9", u"a\u00E9"}, {"\xE2\x82\xAC", u"\u20AC"}});
}

TEST(PlatformCodePage, Latin1Locale) {
  ScopedLocale locale({"en_US.ISO-8859-1", "de_DE.ISO-8859-1", "fr_FR.ISO-8859-1", "en_US", "de_DE"});
  if (!locale.Ok()) GTEST_SKIP() << "no Latin-1 locale here";
  ExpectConversions({{"caf\xE9", u"caf\u00E9"}, {"\xFF", u"\u00FF"}},
                    {{"caf\xE9", u"caf\u00E9"}, {"?", u"\u20AC"}, {"a?", u"a\u0100"}});
}

TEST(PlatformCodePage, CLocaleAndGlobalLocale) {
  {
    ScopedLocale locale({"C"});
    ASSERT_TRUE(locale.Ok());
    ExpectConversions({{"ab", u"ab"}, {"\xE9", u"\uFFFD"}}, {{"ab", u"ab"}, {"?", u"\u00E9"}});
  }
  // A thread that never chose a locale converts with the global one (C
  // here: the test program does not call setlocale).
  std::u16string fromGlobal;
  std::string toGlobal;
  std::thread plain([&] {
    fromGlobal = AnsiToUtf16("x\xE9");
    toGlobal = Utf16ToAnsi(u"x\u00E9");
  });
  plain.join();
  EXPECT_EQ(fromGlobal, u"x\uFFFD");
  EXPECT_EQ(toGlobal, "x?");
}

TEST(PlatformCodePage, LocaleIsPerThread) {
  ScopedLocale locale({"C.UTF-8", "C.utf8", "en_US.UTF-8"});
  if (!locale.Ok()) GTEST_SKIP() << "no UTF-8 locale here";
  std::string other;
  std::thread plain([&] { other = Utf16ToAnsi(u"\u00E9"); });
  plain.join();
  EXPECT_EQ(other, "?");
  EXPECT_EQ(Utf16ToAnsi(u"\u00E9"), "\xC3\xA9");
}

#endif

// --- Mutex ---

// A null handle guards nothing: a second thread passes a "held" null lock.
// --- Apartments ---

// A thread joins one kind of apartment, counts its joins and leaves with
// the last; the other kind is refused while it is in one.
TEST(PlatformApartment, JoinsAreCountedAndTheKindIsKept) {
  struct Step {
    const char* what;
    int join;  // COINIT_* to join, -1 to leave
    HRESULT result;
    bool single;  // in a single-threaded apartment afterwards
  };
  const Step steps[] = {
      {"join a single-threaded apartment", COINIT_APARTMENTTHREADED, S_OK, true},
      {"join it again", COINIT_APARTMENTTHREADED, S_FALSE, true},
      {"ask for the other kind", COINIT_MULTITHREADED, RPC_E_CHANGED_MODE, true},
      {"leave once", -1, S_OK, true},
      {"leave again", -1, S_OK, false},
      {"join the multithreaded one", COINIT_MULTITHREADED, S_OK, false},
      {"ask for a single-threaded one", COINIT_APARTMENTTHREADED, RPC_E_CHANGED_MODE, false},
      {"leave it", -1, S_OK, false},
      {"join a single-threaded one anew", COINIT_APARTMENTTHREADED, S_OK, true},
      {"leave that", -1, S_OK, false},
  };
  std::thread thread([&] {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      if (step.join < 0) {
        CoUninitialize();
      } else {
        EXPECT_EQ(CoInitializeEx(nullptr, static_cast<DWORD>(step.join)), step.result);
      }
      EXPECT_EQ(InSingleThreadedApartment(), step.single);
    }
  });
  thread.join();
}

// Each thread has its own apartment: one joined by a thread says nothing of
// another. The first single-threaded apartment of the process is the main
// one while its thread is in it.
TEST(PlatformApartment, EachThreadIsInItsOwn) {
  std::atomic<int> stage{0};
  const auto waitFor = [&](int s) {
    while (stage.load() < s) std::this_thread::yield();
  };
  APTTYPE firstType = APTTYPE_CURRENT;
  APTTYPE secondType = APTTYPE_CURRENT;
  bool secondBefore = true;
  std::thread first([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    APTTYPEQUALIFIER qualifier{};
    EXPECT_EQ(CoGetApartmentType(&firstType, &qualifier), S_OK);
    stage = 1;
    waitFor(2);
    CoUninitialize();
    stage = 3;
  });
  std::thread second([&] {
    waitFor(1);
    secondBefore = InSingleThreadedApartment();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    APTTYPEQUALIFIER qualifier{};
    EXPECT_EQ(CoGetApartmentType(&secondType, &qualifier), S_OK);
    CoUninitialize();
    stage = 2;
  });
  first.join();
  second.join();
  EXPECT_FALSE(secondBefore);
  EXPECT_TRUE(firstType == APTTYPE_STA || firstType == APTTYPE_MAINSTA) << firstType;
  EXPECT_EQ(secondType, APTTYPE_STA);
  APTTYPE type = APTTYPE_STA;
  APTTYPEQUALIFIER qualifier{};
  EXPECT_EQ(CoGetApartmentType(nullptr, &qualifier), E_INVALIDARG);
  EXPECT_EQ(CoGetApartmentType(&type, nullptr), E_INVALIDARG);
#if !defined(_WIN32)  // the test main of the Windows build joins the multithreaded one
  EXPECT_EQ(firstType, APTTYPE_MAINSTA);
  EXPECT_EQ(CoGetApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED);
  // The main one is free again once its thread left it.
  std::thread third([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoGetApartmentType(&type, &qualifier), S_OK);
    CoUninitialize();
  });
  third.join();
  EXPECT_EQ(type, APTTYPE_MAINSTA);
#endif
}

TEST(PlatformMutex, NullHandleIsANoOp) {
  WaitPlatformMutex(nullptr);
  CMutexLock held(nullptr);
  bool passed = false;
  std::thread other([&] {
    CMutexLock lock(nullptr);
    passed = true;
  });
  other.join();
  EXPECT_TRUE(passed);
  ReleasePlatformMutex(nullptr);
  ClosePlatformMutex(nullptr);
}

TEST(PlatformMutex, ReentrantForItsOwnerAndExclusive) {
  MutexHandle mutex = CreatePlatformMutex();
  ASSERT_NE(mutex, nullptr);
  {
    CMutexLock outer(mutex);
    CMutexLock inner(mutex);  // the owner enters again without blocking
  }
  // Fully released: other threads get in, one at a time.
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        CMutexLock lock(mutex);
        CMutexLock again(mutex);
        ++counter;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
  ClosePlatformMutex(mutex);
}

}  // namespace
