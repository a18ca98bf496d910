// The COM object's edge: creation that runs out of memory, exceptions from
// host objects stopped at the boundary, and where the registry store lives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "failing_allocator.h"
#include "platform/registry.h"
#include "refhost/refhost.h"
#include "support/com_helpers.h"
#include "support/component_module.h"
#include "support/environment.h"
#include "support/host_builders.h"
#include "support/temp_file.h"
#include "voziridarud3/voziridarud3.h"

namespace {

// A host object whose QueryInterface throws, as a faulty host's might.
class CThrowingUnknown final : public CTestDispatch<IDispatch> {
 public:
  explicit CThrowingUnknown(bool outOfMemory) : outOfMemory_(outOfMemory) {}
  // Throws before touching the output pointer, so a caller gets neither a result code nor an
  // interface. The flag picks the exception type, since the two types are expected to come back as
  // different result codes.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override {
    if (outOfMemory_) throw std::bad_alloc();
    throw std::runtime_error("host fault");
  }

 private:
  bool outOfMemory_;
};

ComPtr<IClassFactory> ModuleFactory() {
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(ComponentModule().getClassObject(CLSID_CFLVFile3, IID_IClassFactory, factory.put_void()), S_OK);
  return factory;
}

}  // namespace

// Fails the first allocation of a creation, then the second, and so on until one creation
// succeeds. If creation made three allocations, n = 0, 1 and 2 would fail, n = 3 would succeed and
// failures would end at 3.
TEST(ComObjectEdge, CreationOutOfMemoryReportsItAndLeavesNothingBehind) {
  int failures = 0;
  for (long n = 0; n < 1000; ++n) {
    ComPtr<IClassFactory> factory = ModuleFactory();
    // A non-null start value lets the null check below prove that a failed CreateInstance cleared
    // the pointer.
    void* object = reinterpret_cast<void*>(1);
    // Armed only once the factory exists and disarmed before any check runs, so that neither the
    // factory's nor the test framework's own allocations are hit.
    FailAllocationAfter(n);
    const HRESULT hr = factory->CreateInstance(nullptr, IID_IFLVFile3, &object);
    StopFailingAllocations();
    // Released before canUnloadNow is asked, so that the answer concerns the object and not a
    // factory still held here.
    factory.Reset();
    if (hr == S_OK) {
      ASSERT_NE(object, nullptr);
      static_cast<IUnknown*>(object)->Release();
      EXPECT_EQ(ComponentModule().canUnloadNow(), S_OK);
      break;
    }
    SCOPED_TRACE("allocation " + std::to_string(n) + " failed");
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(ComponentModule().canUnloadNow(), S_OK) << "no half-built object is left";
    ++failures;
  }
  EXPECT_GT(failures, 1) << "the object and its final construction allocate";
}

TEST(ComObjectEdge, ExceptionsFromHostObjectsStopAtTheBoundary) {
  refhost::RegisterRefHostClasses();
  ComPtr<IFLVFile3> file;
  ASSERT_EQ(CreateFLVFile3FromModule(IID_IFLVFile3, file.put_void()), S_OK);
  TempFile out(".flv");
  ASSERT_EQ(file->put_videoTracksCount(1), S_OK);
  ASSERT_EQ(file->put_CompressedVideo(VARIANT_TRUE), S_OK);
  ASSERT_EQ(file->put_videoFormat(MakeVideoFormat({}).get()), S_OK);
  ASSERT_EQ(file->CreateVideoFile(out.Bstr()), S_OK);
  LONG status = 0;
  // WriteVideoSample turns a call down before querying its argument unless the file is being
  // written, so without this state the throwing host would not be reached.
  ASSERT_EQ(file->get_Status(&status), S_OK);
  ASSERT_EQ(status, 2);

  auto container = file.As<IConnectionPointContainer>();
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(DIID__IFLVFile3Events, point.put()), S_OK);
  struct Row {
    bool outOfMemory;
    HRESULT expected;
  };
  for (const Row row : {Row{true, E_OUTOFMEMORY}, Row{false, E_FAIL}}) {
    // The host lives on the stack with one reference of its own; a count still at 1 afterwards
    // shows that the calls balanced whatever they took.
    CThrowingUnknown host(row.outOfMemory);
    // WriteVideoSample queries the frame before entering its try block, so the exception passes
    // through it and releases the lock by unwinding; its own kErrMemory and kErrFileAccess
    // handlers do not take part.
    EXPECT_EQ(file->WriteVideo(&host), row.expected);
    DWORD cookie = 5;
    EXPECT_EQ(point->Advise(&host, &cookie), row.expected);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(host.refs, 1u) << "no reference kept";
  }

  // An allocation failing inside a method is reported as such.
  ComPtr<IEnumConnectionPoints> points;
  FailAllocationAfter(0);
  const HRESULT enumerated = container->EnumConnectionPoints(points.put());
  StopFailingAllocations();
  EXPECT_EQ(enumerated, E_OUTOFMEMORY);
  EXPECT_FALSE(points);

  // The object is intact: the lock was let go and the file is still written.
  EXPECT_EQ(file->WriteVideo(MakeCompressedFrame({0x00, 0x00, 0x84}, true, 0.0, 40.0).get()), S_OK);
  // The exceptions skipped NoteWriteResult, so they do not count as failed writes and the close
  // still succeeds.
  EXPECT_EQ(file->CloseFile(), S_OK);
  EXPECT_EQ(file->get_Status(&status), S_OK);
  EXPECT_EQ(status, 0);
  // An FLV file header of 9 bytes and the first 4-byte previous-tag size make 13, so a larger file
  // holds tag data.
  EXPECT_GT(out.Read().size(), 13u);
}

TEST(RegistryStore, FileComesFromTheEnvironment) {
  struct Row {
    const char* registryFile;
    const char* xdgConfig;
    const char* home;
    std::string expected;
  };
  // The rows fix the precedence: the explicit file as given, then the XDG directory, then .config
  // under the home directory. An empty value counts as unset, and with nothing set the path is
  // empty.
  const Row rows[] = {
      {"/tmp/r.txt", "/x", "/h", "/tmp/r.txt"},
      {"", "/x", "/h", "/x/voziridarud3/registry"},
      {nullptr, nullptr, "/h", "/h/.config/voziridarud3/registry"},
      {nullptr, "", "/h", "/h/.config/voziridarud3/registry"},
      {nullptr, nullptr, nullptr, ""},
  };
  const char* home = std::getenv("HOME");
  // Copied because the pointer from getenv may not survive the changes to HOME in the loop.
  const std::optional<std::string> savedHome = home ? std::optional<std::string>(home) : std::nullopt;
  for (const Row& row : rows) {
    SetEnvironment("VOZI_REGISTRY_FILE", row.registryFile);
    SetEnvironment("XDG_CONFIG_HOME", row.xdgConfig);
    SetEnvironment("HOME", row.home);
    EXPECT_EQ(RegistryStoreFile(), row.expected);
  }
  // With no name for the store, editing it fails instead of writing anywhere.
  EXPECT_FALSE(EditRegistryStore([](CRegistry& registry) { registry.SetValue("HKCR\\x", "", "y"); }));
  SetEnvironment("VOZI_REGISTRY_FILE", nullptr);
  SetEnvironment("XDG_CONFIG_HOME", nullptr);
  SetEnvironment("HOME", savedHome ? savedHome->c_str() : nullptr);
}
