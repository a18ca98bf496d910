// The component as a host meets it: the module loaded by path, its exports,
// the class factory, aggregation, the interfaces QueryInterface answers,
// connection points with their enumerators, and registration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "platform/bstr.h"
#include "platform/registry.h"
#include "public_host.h"
#include "refhost/refhost.h"
#include "support/com_helpers.h"
#include "support/component_module.h"
#include "support/environment.h"
#include "support/find_program.h"
#include "support/run_process.h"
#include "support/temp_file.h"
#include "voziridarud3/voziridarud3.h"

namespace {

// The value comes from the build as a macro. The tests append names with a leading slash, as in
// kDataDir + "/mp3_only.flv", so it needs no trailing one.
const std::string kDataDir = VOZI_TEST_DATA_DIR;

// {DF0B3D60-548F-101B-8E65-08002B2BD119}
constexpr IID kISupportErrorInfo = {0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
// {00000003-0000-0000-C000-000000000046}
constexpr IID kIMarshal = {0x00000003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// A class identifier outside the module, used to draw CLASS_E_CLASSNOTAVAILABLE from
// getClassObject.
constexpr CLSID kOtherClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

const InprocServerExports& Module() { return ComponentModule(); }

// Uses EXPECT because gtest's ASSERT macros work only in functions returning void. A failure is
// recorded and the pointer still goes back to the caller, so a test that must not go on has to
// check it first.
ComPtr<IClassFactory> Factory() {
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(Module().getClassObject(CLSID_CFLVFile3, IID_IClassFactory, factory.put_void()), S_OK);
  return factory;
}

// The returned pointer carries the one reference that creation hands out. The tests that compare
// exact counts start from that 1.
ComPtr<IFLVFile3> NewObject() {
  ComPtr<IFLVFile3> file;
  EXPECT_EQ(CreateFLVFile3FromModule(IID_IFLVFile3, file.put_void()), S_OK);
  return file;
}

// Asks the module as a whole, not one object: a factory, object or lock still held anywhere in the
// process makes it false. Tests therefore drop their pointers before expecting true.
bool CanUnload() { return Module().canUnloadNow() == S_OK; }

// An object that aggregates a CFLVFile3: it answers IFLVFile3, the template
// interface, IDispatch and the connection-point container from the inner
// object and nothing else of it.
class COuter final : public IUnknown {
 public:
  // One reference for the caller; inner is null when the aggregation failed.
  static COuter* Create(IClassFactory* factory, HRESULT* result) {
    // The outer starts with one reference, so a balanced AddRef and Release on it while the inner
    // object is being built cannot bring it to zero and delete it. IID_IUnknown is the interface
    // COM requires when an object is created for aggregation.
    auto* outer = new COuter();
    *result = factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&outer->inner_));
    // The outer is returned on failure too, with its one reference, so the caller has to look at
    // the result before using the inner object.
    return outer;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    // The outer answers IUnknown itself and never forwards it. COM identity demands one IUnknown
    // for the whole aggregate, whichever interface is asked.
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    if (inner_ != nullptr && (riid == IID_IFLVFile3 || riid == IID_IOrvoVideoFileTemplate || riid == IID_IDispatch ||
                              riid == IID_IConnectionPointContainer)) {
      // No AddRef here: the inner object adds the reference for the pointer it returns, and since
      // that interface delegates, the reference lands on this outer's count.
      return inner_->QueryInterface(riid, ppv);
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied first because refs_ is gone once the object has deleted itself.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  // The inner object's non-delegating unknown, without a new reference.
  IUnknown* Inner() const { return inner_; }
  ULONG Refs() const { return refs_; }

 private:
  COuter() = default;
  ~COuter() {
    // This releases the inner object's own count. A Release on one of its delegating interfaces
    // would come back to this object's counter instead and leave the inner object alive.
    if (inner_ != nullptr) inner_->Release();
  }
  ULONG refs_ = 1;
  // The single owning reference to the inner object, on its non-delegating unknown. It stays null
  // until CreateInstance fills it, so interfaces asked for before that are refused.
  IUnknown* inner_ = nullptr;
};

// A sink for the progress event that counts its references.
class CCountingSink final : public CTestDispatch<IDispatch> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    // The events interface is a dispinterface, called through IDispatch::Invoke, so one IDispatch
    // pointer serves all three identifiers.
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != DIID__IFLVFile3Events) return E_NOINTERFACE;
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  // Counts every call whatever its event or arguments, so the tests can tell only whether events
  // arrived, not which ones.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    ++events;
    return S_OK;
  }
  // Lives on the stack: starts with the test's own reference.
  int events = 0;
};

// Answers IUnknown only, so it cannot receive any event.
class CDeafSink final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Does not delete at zero, because the sink is a local variable of the test.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // Starts at 1 for the test itself, so a reading of 1 means that every reference taken by the
  // module has been given back.
  ULONG refs = 1;
};

}  // namespace

TEST(Module, ExportsTheFourFunctionsAndNothingElse) {
  // The dynamic symbol table is what a loader can see, and --defined-only leaves out the symbols
  // the module merely imports.
  const ProcessResult nm =
      RunProcess({FindProgram("nm"), "-D", "--defined-only", "--format=posix", ComponentModuleFile()});
  ASSERT_EQ(nm.exitCode, 0) << nm.err;
  std::set<std::string> names;
  std::istringstream lines(nm.out);
  for (std::string line; std::getline(lines, line);) {
    // The posix format puts the symbol name first on the line, so the text up to the first space
    // is the name. The set makes the comparison independent of the order nm prints.
    if (!line.empty()) names.insert(line.substr(0, line.find(' ')));
  }
  const std::set<std::string> expected = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                          "DllUnregisterServer"};
  EXPECT_EQ(names, expected);
  const InprocServerExports& m = Module();
  EXPECT_NE(m.canUnloadNow, nullptr);
  EXPECT_NE(m.registerServer, nullptr);
  EXPECT_NE(m.unregisterServer, nullptr);
}

// The unload check at the end also demands that the host code gave back every reference it took.
TEST(Module, AHostNeedsOnlyThePublicHeaders) {
  DriveThroughPublicHeaders(Module().getClassObject);
  EXPECT_TRUE(CanUnload());
}

TEST(Module, GetClassObjectResults) {
  struct Row {
    const CLSID* clsid;
    const IID* iid;
    HRESULT expected;
  };
  // The identifiers are asked of the factory, not of the object it makes, which is why IDispatch
  // and IFLVFile3 are refused here. The library identifier shows that a GUID belonging to the
  // component is still not a class.
  const Row rows[] = {
      {&CLSID_CFLVFile3, &IID_IClassFactory, S_OK},
      {&CLSID_CFLVFile3, &IID_IUnknown, S_OK},
      {&CLSID_CFLVFile3, &IID_IDispatch, E_NOINTERFACE},
      {&CLSID_CFLVFile3, &IID_IFLVFile3, E_NOINTERFACE},
      {&kOtherClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {&LIBID_VoziRIDArud3, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Row& row : rows) {
    // A non-null start value exposes a failing call that leaves the output untouched: after a
    // failure the pointer has to have been set to null.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(Module().getClassObject(*row.clsid, *row.iid, &out), row.expected);
    EXPECT_EQ(out != nullptr, SUCCEEDED(row.expected));
    if (out != nullptr) static_cast<IUnknown*>(out)->Release();
  }
  EXPECT_EQ(Module().getClassObject(CLSID_CFLVFile3, IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_TRUE(CanUnload());
}

TEST(Module, CanUnloadOnlyWithoutObjectsFactoryReferencesOrLocks) {
  // A precondition: if an earlier test in this process leaked a reference, the checks below would
  // mean nothing, so the test stops here.
  ASSERT_TRUE(CanUnload());
  {
    ComPtr<IClassFactory> factory = Factory();
    EXPECT_FALSE(CanUnload());
    ComPtr<IClassFactory> second = Factory();
    // Dropping one of two factory references must not be enough, so the module has to count them
    // rather than keep a flag.
    second.Reset();
    EXPECT_FALSE(CanUnload());
  }
  EXPECT_TRUE(CanUnload());

  {
    ComPtr<IFLVFile3> file = NewObject();
    EXPECT_FALSE(CanUnload()) << "an object is alive";
    ComPtr<IFLVFile3> other = NewObject();
    // The object created first goes while the second lives on, so the answer cannot hang on one
    // particular object.
    file.Reset();
    EXPECT_FALSE(CanUnload());
  }
  EXPECT_TRUE(CanUnload());

  ComPtr<IClassFactory> factory = Factory();
  EXPECT_EQ(factory->LockServer(1), S_OK);
  EXPECT_EQ(factory->LockServer(1), S_OK);
  // Detach keeps the raw pointer usable by the test after the last Release. The calls below go
  // through it at a count of zero, so they rest on the factory itself staying in memory for as
  // long as the module does.
  IClassFactory* raw = factory.Detach();
  EXPECT_EQ(raw->Release(), 0u);
  EXPECT_FALSE(CanUnload()) << "two locks are held";
  // Locks add up: after two LockServer(1) calls, the first unlock leaves one and the module must
  // stay; only the second frees it.
  EXPECT_EQ(raw->LockServer(0), S_OK);
  EXPECT_FALSE(CanUnload());
  EXPECT_EQ(raw->LockServer(0), S_OK);
  EXPECT_TRUE(CanUnload());

  // Unlocks and releases past zero change nothing: one lock or one reference
  // still keeps the module loaded afterwards.
  EXPECT_EQ(raw->LockServer(0), S_OK);
  EXPECT_EQ(raw->Release(), 0u);
  EXPECT_TRUE(CanUnload());
  // If the surplus unlock had taken the count from 0 to -1, this lock would bring it back to 0 and
  // the module would wrongly report that it can unload.
  EXPECT_EQ(raw->LockServer(1), S_OK);
  EXPECT_FALSE(CanUnload());
  EXPECT_EQ(raw->LockServer(0), S_OK);
  EXPECT_EQ(raw->Release(), 0u);
  // The same trap for references: a count driven below zero by the extra releases would hide this
  // new one.
  ComPtr<IClassFactory> again = Factory();
  EXPECT_FALSE(CanUnload());
  again.Reset();
  EXPECT_TRUE(CanUnload());
}

TEST(ClassFactory, CreateInstanceResults) {
  ComPtr<IClassFactory> factory = Factory();
  ASSERT_TRUE(factory);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IFLVFile3, nullptr), E_POINTER);

  CDeafSink outer;  // an outer object that is never called: the request fails first
  void* out = reinterpret_cast<void*>(1);
  // An aggregated object may be requested only as IUnknown, so an outer combined with any other
  // interface is refused. The outer's count of 1 afterwards shows that no reference to it was
  // kept.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IFLVFile3, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(outer.refs, 1u);
  out = reinterpret_cast<void*>(1);
  // Here the class is right but the interface is not supported. An object built for the request
  // must be destroyed again, which the unload check at the end of the test confirms.
  EXPECT_EQ(factory->CreateInstance(nullptr, kISupportErrorInfo, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  ComPtr<IFLVFile3> a;
  ComPtr<IFLVFile3> b;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IFLVFile3, a.put_void()), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IFLVFile3, b.put_void()), S_OK);
  EXPECT_NE(a.get(), b.get()) << "one object per request";
  EXPECT_EQ(RefCount(a.get()), 1u);
  // A mode set on one object must not show up in the other, so the setting is kept per object.
  a->put_SeekMode(2);
  LONG mode = -1;
  b->get_SeekMode(&mode);
  EXPECT_EQ(mode, 0);
  a.Reset();
  b.Reset();
  factory.Reset();
  EXPECT_TRUE(CanUnload()) << "the failed requests left no object behind";
}

TEST(ComponentObject, QueryInterfaceAnswersExactlyTheListedInterfaces) {
  ComPtr<IFLVFile3> file = NewObject();
  const IID* answered[] = {
      &IID_IFLVFile3,          &IID_IOrvoVideoFileTemplate, &IID_IDispatch, &IID_IConnectionPointContainer,
      &IID_IProvideClassInfo2, &IID_IProvideClassInfo,      &IID_IUnknown};
  for (const IID* iid : answered) {
    void* out = nullptr;
    EXPECT_EQ(file->QueryInterface(*iid, &out), S_OK);
    ASSERT_NE(out, nullptr);
    // Each COM interface begins with the methods of IUnknown, so the untyped pointer can be
    // released without knowing which interface it is.
    static_cast<IUnknown*>(out)->Release();
  }
  // Besides interfaces the object lacks, the list holds the event identifier, which belongs to
  // sinks, and the class identifier, which names no interface at all.
  const IID* refused[] = {&kISupportErrorInfo,   &kIMarshal,      &IID_IClassFactory,       &IID_IConnectionPoint,
                          &IID_IEnumConnections, &IID_IErrorInfo, &IID_IPropertyNotifySink, &DIID__IFLVFile3Events,
                          &CLSID_CFLVFile3};
  for (const IID* iid : refused) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(file->QueryInterface(*iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  // Back at 1, so the successful queries were balanced by their releases and the refused ones
  // added nothing.
  EXPECT_EQ(RefCount(file.get()), 1u);

  // The type library is the Windows DLL's resource; elsewhere there is none.
#if defined(_WIN32)
  const UINT typeInfoCount = 1;
  const HRESULT typeInfoResult = S_OK;
#else
  const UINT typeInfoCount = 0;
  const HRESULT typeInfoResult = E_FAIL;
#endif
  // Starts at 7 so that a count of 0 proves the method wrote it.
  UINT count = 7;
  EXPECT_EQ(file->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, typeInfoCount);
  ComPtr<ITypeInfo> info;
  EXPECT_EQ(file->GetTypeInfo(0, 0, info.put()), typeInfoResult);
  EXPECT_EQ(info.get() != nullptr, typeInfoResult == S_OK);
  // The interface is offered on every platform, even where GetClassInfo then fails for lack of a
  // type library.
  auto classInfo = file.As<IProvideClassInfo2>();
  ASSERT_TRUE(classInfo);
  ComPtr<ITypeInfo> coclass;
  EXPECT_EQ(classInfo->GetClassInfo(coclass.put()), typeInfoResult);
  EXPECT_EQ(coclass.get() != nullptr, typeInfoResult == S_OK);
}

// Follows the outer's count step by step: 1 after creation, 2 with file, 3 with container, and
// back to 1 once both are gone. Raw pointers are used where the return value of AddRef or Release
// is itself checked.
TEST(Aggregation, InnerDelegatesToTheOuterAndLivesAsLongAsItsUnknown) {
  ComPtr<IClassFactory> factory = Factory();
  HRESULT created = E_FAIL;
  COuter* outer = COuter::Create(factory.get(), &created);
  // The factory goes early so that the later refusal to unload is owed to the inner object alone.
  factory.Reset();
  ASSERT_EQ(created, S_OK);
  ASSERT_NE(outer->Inner(), nullptr);
  IUnknown* inner = outer->Inner();
  EXPECT_NE(inner, static_cast<IUnknown*>(outer));
  EXPECT_EQ(outer->Refs(), 1u) << "creating the inner object takes no reference on the outer";
  // The non-delegating unknown counts the inner object's own references.
  EXPECT_EQ(inner->AddRef(), 2u);
  EXPECT_EQ(inner->Release(), 1u);

  // Asked through the outer, the inner's interfaces count on the outer.
  IFLVFile3* file = nullptr;
  ASSERT_EQ(outer->QueryInterface(IID_IFLVFile3, reinterpret_cast<void**>(&file)), S_OK);
  EXPECT_EQ(outer->Refs(), 2u);
  EXPECT_EQ(file->AddRef(), 3u);
  EXPECT_EQ(file->Release(), 2u);
  EXPECT_EQ(outer->Refs(), 2u);

  // Identity: IUnknown from any inner interface is the outer's.
  IUnknown* identity = nullptr;
  ASSERT_EQ(file->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(outer));
  identity->Release();
  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(file->QueryInterface(IID_IConnectionPointContainer, container.put_void()), S_OK);
  // A second route to the same identity: the container interface was reached through file, and it
  // too must lead back to the outer.
  ASSERT_EQ(container->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(outer));
  identity->Release();
  // QueryInterface goes to the outer, which does not expose class information
  // although the inner object has it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(file->QueryInterface(IID_IProvideClassInfo2, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // Asked directly, the non-delegating unknown bypasses the outer's list and finds the interface.
  // The pointer it returns still delegates, so it raises the outer from 3 to 4.
  ASSERT_EQ(inner->QueryInterface(IID_IProvideClassInfo2, &out), S_OK);
  EXPECT_EQ(outer->Refs(), 4u) << "the inner's interface counts on the outer";
  static_cast<IUnknown*>(out)->Release();
  EXPECT_EQ(outer->Refs(), 3u);

  // Methods work through the aggregate; the module creates the host classes
  // this program registered.
  refhost::RegisterRefHostClasses();
  EXPECT_EQ(file->put_SeekMode(2), S_OK);
  LONG mode = -1;
  EXPECT_EQ(file->get_SeekMode(&mode), S_OK);
  EXPECT_EQ(mode, 2);
  CBstr path(Utf8ToUtf16(kDataDir + "/mp3_only.flv"));
  EXPECT_EQ(file->OpenFile(path.get()), S_OK);
  LONG status = -1;
  file->get_Status(&status);
  EXPECT_EQ(status, 1);
  CCountingSink sink;
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(DIID__IFLVFile3Events, point.put()), S_OK);
  DWORD cookie = 0;
  // The sink is left advised on purpose, without an Unadvise, so that the destruction of the inner
  // object has to release it.
  ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
  EXPECT_EQ(sink.refs, 2u);
  point.Reset();
  container.Reset();
  file->Release();
  EXPECT_EQ(outer->Refs(), 1u);
  EXPECT_FALSE(CanUnload());

  // The outer's last release releases the inner unknown, which destroys the
  // inner object: its sinks are let go and no object is left in the module.
  outer->Release();
  EXPECT_EQ(sink.refs, 1u);
  EXPECT_TRUE(CanUnload());
}

TEST(ConnectionPoints, ContainerEnumeratesBothPoints) {
  ComPtr<IFLVFile3> file = NewObject();
  auto container = file.As<IConnectionPointContainer>();
  ASSERT_TRUE(container);
  EXPECT_EQ(container->EnumConnectionPoints(nullptr), E_POINTER);
  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(points.put()), S_OK);
  // Taken while the enumerator exists, so its references are part of the base: one for file, one
  // for container and three for the enumerator, 5 in all.
  const ULONG base = RefCount(file.get());

  IConnectionPoint* got[3] = {};
  ULONG fetched = 9;
  // Three are asked for and two exist, so the call delivers what it has and reports S_FALSE. The
  // caller must go by fetched, not by the success code, to know which entries to release.
  EXPECT_EQ(points->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(RefCount(file.get()), base + 2) << "each point handed out carries a reference";
  IID iids[2] = {};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(got[i]->GetConnectionInterface(&iids[i]), S_OK);
    IConnectionPointContainer* back = nullptr;
    EXPECT_EQ(got[i]->GetConnectionPointContainer(&back), S_OK);
    EXPECT_EQ(back, container.get());
    // GetConnectionPointContainer hands out a reference of its own, so it is released along with
    // the point; otherwise the count would not return to base.
    back->Release();
    got[i]->Release();
  }
  EXPECT_EQ(iids[0], DIID__IFLVFile3Events);
  EXPECT_EQ(iids[1], IID_IPropertyNotifySink);
  EXPECT_EQ(RefCount(file.get()), base);

  // With a count of 1 the return code alone tells whether an item came, so fetched may be null.
  // With 2 a partial result could not be told apart, hence E_POINTER on the next call.
  EXPECT_EQ(points->Next(1, got, nullptr), S_FALSE) << "at the end";
  EXPECT_EQ(points->Next(2, got, nullptr), E_POINTER) << "a count above 1 needs fetched";
  EXPECT_EQ(points->Reset(), S_OK);
  // Trace of the position: Reset goes to 0, Skip(1) to 1, and the clone is made there. Skip(2)
  // finds only one point left, so it returns S_FALSE and stops at the end, where Next delivers
  // nothing.
  EXPECT_EQ(points->Skip(1), S_OK);
  ComPtr<IEnumConnectionPoints> clone;
  ASSERT_EQ(points->Clone(clone.put()), S_OK);
  EXPECT_EQ(points->Skip(2), S_FALSE);
  EXPECT_EQ(points->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  // The clone kept the position it was made at.
  ASSERT_EQ(clone->Next(1, got, &fetched), S_OK);
  EXPECT_EQ(fetched, 1u);
  IID iid{};
  got[0]->GetConnectionInterface(&iid);
  got[0]->Release();
  EXPECT_EQ(iid, IID_IPropertyNotifySink);
  ComPtr<IEnumConnectionPoints> asked;
  EXPECT_EQ(clone->QueryInterface(IID_IEnumConnectionPoints, asked.put_void()), S_OK);
  EXPECT_EQ(clone->QueryInterface(IID_IEnumConnections, asked.put_void()), E_NOINTERFACE);

  // The enumerators keep the object alive.
  IFLVFile3* raw = file.Detach();
  container.Reset();
  EXPECT_EQ(raw->Release(), 6u) << "each enumerator holds the container and both points";
  points.Reset();
  asked.Reset();
  EXPECT_FALSE(CanUnload());
  // The clone alone kept the object alive; its release takes the last three references and
  // destroys the object.
  clone.Reset();
  EXPECT_TRUE(CanUnload());
}

TEST(ConnectionPoints, AdviseUnadviseAndEnumConnections) {
  ComPtr<IFLVFile3> file = NewObject();
  auto container = file.As<IConnectionPointContainer>();
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(DIID__IFLVFile3Events, point.put()), S_OK);
  ComPtr<IConnectionPoint> none;
  // Only the two interfaces the container enumerates have a connection point. IDispatch is how
  // events are delivered, but it is not one of them.
  EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, none.put()), CONNECT_E_NOCONNECTION);
  EXPECT_FALSE(none);

  CDeafSink deaf;
  // Starts at 77 so that the zero after the failed Advise shows that the cookie is cleared.
  DWORD cookie = 77;
  EXPECT_EQ(point->Advise(&deaf, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(deaf.refs, 1u);
  EXPECT_EQ(point->Unadvise(12345), CONNECT_E_NOCONNECTION);

  CCountingSink first;
  CCountingSink second;
  DWORD cookies[2] = {};
  // The count of first runs through the test as 1 for the test, 2 after this Advise, 3 with the
  // enumerator, 4 while Next's pointer is held, back to 3 on its release and 4 again with the
  // clone.
  ASSERT_EQ(point->Advise(&first, &cookies[0]), S_OK);
  ASSERT_EQ(point->Advise(&second, &cookies[1]), S_OK);
  EXPECT_NE(cookies[0], cookies[1]);

  ComPtr<IEnumConnections> connections;
  ASSERT_EQ(point->EnumConnections(connections.put()), S_OK);
  EXPECT_EQ(first.refs, 3u) << "the point's and the enumerator's references";
  CONNECTDATA data[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(data[0].dwCookie, cookies[0]);
  EXPECT_EQ(data[1].dwCookie, cookies[1]);
  // COM identity: the stored pointer has to be the sink's own IUnknown, so it can be compared
  // directly.
  EXPECT_EQ(data[0].pUnk, static_cast<IUnknown*>(&first));
  EXPECT_EQ(data[1].pUnk, static_cast<IUnknown*>(&second));
  EXPECT_EQ(first.refs, 4u) << "Next hands out a reference";
  data[0].pUnk->Release();
  data[1].pUnk->Release();
  EXPECT_EQ(connections->Reset(), S_OK);
  // Only two connections exist, so a skip of 3 falls short and returns S_FALSE. The Reset that
  // follows is needed before Skip(1) can put the position on the second connection.
  EXPECT_EQ(connections->Skip(3), S_FALSE);
  EXPECT_EQ(connections->Reset(), S_OK);
  EXPECT_EQ(connections->Skip(1), S_OK);
  ComPtr<IEnumConnections> clone;
  ASSERT_EQ(connections->Clone(clone.put()), S_OK);
  EXPECT_EQ(second.refs, 4u) << "the clone holds its own copy";
  // The clone starts at the copied position, so its first item is the second connection.
  ASSERT_EQ(clone->Next(1, data, nullptr), S_OK);
  EXPECT_EQ(data[0].dwCookie, cookies[1]);
  data[0].pUnk->Release();

  // The snapshot outlives Unadvise; the point itself lets the sink go.
  EXPECT_EQ(point->Unadvise(cookies[0]), S_OK);
  EXPECT_EQ(point->Unadvise(cookies[0]), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(first.refs, 3u) << "both enumerators still hold it";
  connections.Reset();
  clone.Reset();
  EXPECT_EQ(first.refs, 1u);
  EXPECT_EQ(second.refs, 2u);
  ComPtr<IEnumConnections> after;
  // A new enumerator is a new snapshot, so it lists only the connection that is still advised.
  ASSERT_EQ(point->EnumConnections(after.put()), S_OK);
  EXPECT_EQ(after->Next(2, data, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(data[0].dwCookie, cookies[1]);
  data[0].pUnk->Release();
  after.Reset();

  // The event still reaches the sink that stayed.
  refhost::RegisterRefHostClasses();
  CBstr path(Utf8ToUtf16(kDataDir + "/mp3_only.flv"));
  ASSERT_EQ(file->OpenFile(path.get()), S_OK);
  // Checked as soon as OpenFile returns, so the events are expected during the call itself and not
  // later.
  EXPECT_EQ(first.events, 0);
  EXPECT_GT(second.events, 0);
  point.Reset();
  container.Reset();
  // Second is still advised when the last reference to the object goes, so its destruction has to
  // release the sink.
  file.Reset();
  EXPECT_EQ(second.refs, 1u);
}

// --- Registration: the store is a temporary file, never the user's. ---

namespace {

class Registration : public ::testing::Test {
 protected:
  // Set before each test body runs, so the module's registration calls work on this test's file.
  void SetUp() override { SetEnvironment("VOZI_REGISTRY_FILE", store_.Path().c_str()); }
  // gtest calls this even after a failed assertion, so a test may point the variable elsewhere
  // without restoring it.
  void TearDown() override { SetEnvironment("VOZI_REGISTRY_FILE", nullptr); }

  // Reads the file anew on each call, so the text is what the module last wrote.
  std::string Store() const {
    const std::vector<std::uint8_t> bytes = ReadFileBytes(store_.Path());
    return std::string(bytes.begin(), bytes.end());
  }

  // Only names a path at first; the file appears when something is written there. gtest builds a
  // new fixture for each test, so no test sees another's store.
  TempFile store_{".registry"};
};

// The store's text after DllRegisterServer on an empty store.
std::string RegisteredStore() {
  // The canonical path, with links resolved, is what the module must record as its own location; a
  // differently spelled path to the same file would not match.
  const std::string path = std::filesystem::canonical(ComponentModuleFile()).string();
  return "[HKCR]\n"
         "[HKCR\\AppID]\n"
         "[HKCR\\AppID\\VoziRIDArud3.DLL]\n"
         "AppID={0694821A-5AF6-47D6-BBE7-D9AE9309A173}\n"
         "[HKCR\\AppID\\{0694821A-5AF6-47D6-BBE7-D9AE9309A173}]\n"
         "@=VoziRIDArud3\n"
         "[HKCR\\CLSID]\n"
         "[HKCR\\CLSID\\{CB79B49C-6F7C-42E0-A18A-1D5DA58D77ED}]\n"
         "@=CFLVFile3 Object\n"
         "AppID={0694821A-5AF6-47D6-BBE7-D9AE9309A173}\n"
         "[HKCR\\CLSID\\{CB79B49C-6F7C-42E0-A18A-1D5DA58D77ED}\\InprocServer32]\n"
         "@=" +
         path +
         "\n"
         "ThreadingModel=apartment\n"
         "[HKCR\\CLSID\\{CB79B49C-6F7C-42E0-A18A-1D5DA58D77ED}\\ProgID]\n"
         "@=VoziRIDArud3.VoziRIDArud3.1\n"
         "[HKCR\\CLSID\\{CB79B49C-6F7C-42E0-A18A-1D5DA58D77ED}\\Programmable]\n"
         "[HKCR\\CLSID\\{CB79B49C-6F7C-42E0-A18A-1D5DA58D77ED}\\TypeLib]\n"
         "@={0694821A-5AF6-47D6-BBE7-D9AE9309A173}\n"
         "[HKCR\\CLSID\\{CB79B49C-6F7C-42E0-A18A-1D5DA58D77ED}\\VersionIndependentProgID]\n"
         "@=VoziRIDArud3.RaruVIZIzad\n"
         "[HKCR\\VoziRIDArud3.RaruVIZIzad]\n"
         "@=CFLVFile3 Object\n"
         "[HKCR\\VoziRIDArud3.RaruVIZIzad\\CLSID]\n"
         "@={CB79B49C-6F7C-42E0-A18A-1D5DA58D77ED}\n"
         "[HKCR\\VoziRIDArud3.RaruVIZIzad\\CurVer]\n"
         "@=VoziRIDArud3.VoziRIDArud3.1\n"
         "[HKCR\\VoziRIDArud3.VoziRIDArud3.1]\n"
         "@=CFLVFile3 Object\n"
         "[HKCR\\VoziRIDArud3.VoziRIDArud3.1\\CLSID]\n"
         "@={CB79B49C-6F7C-42E0-A18A-1D5DA58D77ED}\n";
}

// Unregistering leaves the two roots.
const std::string kRootsOnly = "[HKCR]\n[HKCR\\AppID]\n[HKCR\\CLSID]\n";

}  // namespace

TEST_F(Registration, RegisterWritesExactlyTheKeysAndUnregisterRemovesThem) {
  // The whole text is compared, so an additional key, a missing value or a changed order fails the
  // test as well.
  ASSERT_EQ(Module().registerServer(), S_OK);
  EXPECT_EQ(Store(), RegisteredStore());
  ASSERT_EQ(Module().registerServer(), S_OK);
  EXPECT_EQ(Store(), RegisteredStore()) << "registering twice changes nothing";
  // The AppID and CLSID roots are shared with other components, so they must stay even when
  // nothing is left below them.
  ASSERT_EQ(Module().unregisterServer(), S_OK);
  EXPECT_EQ(Store(), kRootsOnly);
  ASSERT_EQ(Module().unregisterServer(), S_OK);
  EXPECT_EQ(Store(), kRootsOnly);
}

TEST_F(Registration, ClassKeyIsReplacedWholeAndOtherKeysSurvive) {
  // The module's own class key, filled below with leftovers of an earlier registration: another
  // path, a value and a subkey that registering does not write.
  const std::string stale = "HKCR\\CLSID\\{CB79B49C-6F7C-42E0-A18A-1D5DA58D77ED}";
  // A different class under the same CLSID root. Its value has to come through both registering
  // and unregistering.
  const std::string neighbour = "HKCR\\CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32";
  CRegistry before;
  before.SetValue(stale + "\\InprocServer32", "", "/old/place.so");
  before.SetValue(stale + "\\InprocServer32", "Stale", "yes");
  before.CreateKey(stale + "\\Implemented Categories");
  before.SetValue(neighbour, "", "/other/module.so");
  // Saved before the module is called, since the file is the only thing this registry object and
  // the module share.
  ASSERT_TRUE(before.SaveToFile(store_.Path()));

  ASSERT_EQ(Module().registerServer(), S_OK);
  CRegistry after;
  ASSERT_TRUE(after.LoadFromFile(store_.Path()));
  EXPECT_FALSE(after.GetValue(stale + "\\InprocServer32", "Stale"));
  EXPECT_FALSE(after.KeyExists(stale + "\\Implemented Categories"));
  EXPECT_EQ(after.GetValue(stale + "\\InprocServer32", ""), std::filesystem::canonical(ComponentModuleFile()).string());
  EXPECT_EQ(after.GetValue(neighbour, ""), "/other/module.so");

  ASSERT_EQ(Module().unregisterServer(), S_OK);
  // Loaded a second time into the same object, so the check that the class key is gone relies on
  // the load replacing the earlier content.
  ASSERT_TRUE(after.LoadFromFile(store_.Path()));
  EXPECT_FALSE(after.KeyExists(stale));
  EXPECT_EQ(after.GetValue(neighbour, ""), "/other/module.so");
}

TEST_F(Registration, UnregisterOfANeverRegisteredModuleSucceeds) {
  // Makes sure the case really is a store that does not exist yet, not an empty one left in place.
  ASSERT_FALSE(std::filesystem::exists(store_.Path()));
  EXPECT_EQ(Module().unregisterServer(), S_OK);
  EXPECT_EQ(Store(), "");
}

TEST_F(Registration, AStoreThatCannotBeWrittenFails) {
  // A regular file where the store's folder would have to be.
  TempFile blocker(std::vector<std::uint8_t>{1}, ".file");
  // A path below a regular file can be neither opened nor created, whatever the user's rights.
  // This replaces the setting made by SetUp.
  const std::string inside = blocker.Path() + "/registry";
  SetEnvironment("VOZI_REGISTRY_FILE", inside.c_str());
  EXPECT_EQ(Module().registerServer(), SELFREG_E_CLASS);
  // Unregistering must report the unusable store too, unlike the missing store of the previous
  // test, which counts as success.
  EXPECT_EQ(Module().unregisterServer(), SELFREG_E_CLASS);
}
