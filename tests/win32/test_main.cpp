// The Windows test programs' main: the process joins COM's multithreaded
// apartment first, as a host does before it registers or creates objects;
// every thread of the tests is then in it.
#include <gtest/gtest.h>

#include <objbase.h>

int main(int argc, char** argv) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
