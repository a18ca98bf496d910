// flv3 as a host loading the component module: the module it finds, another
// one picked with --component, and the register / unregister commands
// (against a temporary registry store).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "support/component_module.h"
#include "support/environment.h"
#include "support/flv3_program.h"
#include "support/run_process.h"
#include "support/temp_file.h"
#include "voziridarud3/voziridarud3.h"

namespace {

const std::string kSample = std::string(VOZI_TEST_DATA_DIR) + "/mp3_only.flv";

// Built from the class identifier itself, so the checks look under the key of the class the module
// registers.
const std::string kClassKey = "HKCR\\CLSID\\" + GuidToRegistryString(CLSID_CFLVFile3);

// Each test gets a fixture of its own, and so a fresh store file: no registration carries over
// from one test to the next.
class Flv3Registration : public ::testing::Test {
 protected:
  void SetUp() override { SetEnvironment("VOZI_REGISTRY_FILE", store_.Path().c_str()); }
  // Runs after a failed ASSERT too, and before store_ is destroyed.
  void TearDown() override { SetEnvironment("VOZI_REGISTRY_FILE", nullptr); }
  TempFile store_{".registry"};
};

}  // namespace

TEST(Flv3Module, ComponentOptionPicksTheModule) {
  // The canonical path has its symbolic links resolved, so parent_path() below gives the real
  // folder, where the platform library is looked for.
  const std::string module = std::filesystem::canonical(ComponentModuleFile()).string();
  // The option is accepted both before the command and after its arguments.
  for (const auto& args : {std::vector<std::string>{"--component", module, "info", kSample},
                           std::vector<std::string>{"info", kSample, "--component", module}}) {
    const ProcessResult run = Flv3(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
  }

  const ProcessResult missing = Flv3({"--component", "/no/such/libvoziridarud3.so", "info", kSample});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("cannot load the component module /no/such/libvoziridarud3.so"), std::string::npos)
      << missing.err;

  // A shared library that is no in-process server.
  const std::string platform = (std::filesystem::path(module).parent_path() / "libvozi_platform.so").string();
  // This file exists, so the run gets past the missing-file error above and fails on the absent
  // export instead.
  const ProcessResult foreign = Flv3({"--component", platform, "register"});
  EXPECT_EQ(foreign.exitCode, 1);
  EXPECT_NE(foreign.err.find("has no DllGetClassObject"), std::string::npos) << foreign.err;
}

TEST_F(Flv3Registration, RegisterAndUnregisterCallTheExports) {
  const ProcessResult registered = Flv3({"register"});
  ASSERT_EQ(registered.exitCode, 0) << registered.err;
  const std::string module = std::filesystem::canonical(ComponentModuleFile()).string();
  EXPECT_EQ(registered.out, "registered " + module + " in " + store_.Path() + "\n");
  CRegistry store;
  ASSERT_TRUE(store.LoadFromFile(store_.Path()));
  EXPECT_EQ(store.GetValue(kClassKey + "\\InprocServer32", ""), module);

  const ProcessResult unregistered = Flv3({"unregister"});
  ASSERT_EQ(unregistered.exitCode, 0) << unregistered.err;
  // The same object is loaded again: the next check passes only if this load drops the class key
  // read before.
  ASSERT_TRUE(store.LoadFromFile(store_.Path()));
  EXPECT_FALSE(store.KeyExists(kClassKey));
  // Unregistering removes the class's own key but leaves the parent, which other classes share.
  EXPECT_TRUE(store.KeyExists("HKCR\\CLSID"));
}

TEST_F(Flv3Registration, AStoreThatCannotBeWrittenFails) {
  TempFile blocker(std::vector<std::uint8_t>{1}, ".file");
  // The parent of this path is a regular file, so the store can be neither opened nor created
  // there, whatever the user's permissions. This replaces the path from SetUp.
  SetEnvironment("VOZI_REGISTRY_FILE", (blocker.Path() + "/registry").c_str());
  const ProcessResult run = Flv3({"register"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("DllRegisterServer failed: 0x80040201"), std::string::npos) << run.err;
}
