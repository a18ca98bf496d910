/*
 * Gives tests a CFLVFile3 by way of a class factory, from the built module or from the code linked
 * into the test program. The module route shares one set of exports, loaded on first use and kept
 * until the process ends.
 */
#include "support/component_module.h"

#include <gtest/gtest.h>

#include <string>

#include "com/class_factory.h"
#include "platform/com_ptr.h"

#ifndef VOZI_MODULE_PATH
#error "VOZI_MODULE_PATH names the built component module"
#endif

namespace {

// Takes the place of the module's entry point after a failed load, so later callers get E_FAIL and
// a null result instead of calling through a null pointer.
HRESULT STDAPICALLTYPE NoModule(REFCLSID, REFIID, void** ppv) {
  if (ppv != nullptr) *ppv = nullptr;
  return E_FAIL;
}

}  // namespace

const char* ComponentModuleFile() { return VOZI_MODULE_PATH; }

const InprocServerExports& ComponentModule() {
  // The initializer runs once, so a load failure is reported in the first test that asks; later
  // ones only see E_FAIL from NoModule.
  static const InprocServerExports exports = [] {
    std::string error;
    auto loaded = LoadInprocServer(VOZI_MODULE_PATH, &error);
    if (loaded) return *loaded;
    ADD_FAILURE() << "cannot load " << VOZI_MODULE_PATH << ": " << error;
    InprocServerExports none;
    none.getClassObject = &NoModule;
    return none;
  }();
  return exports;
}

HRESULT CreateFLVFile3FromModule(REFIID riid, void** ppv) {
  return CreateInstanceFromModule(ComponentModule(), CLSID_CFLVFile3, nullptr, riid, ppv);
}

HRESULT CreateLinkedFLVFile3(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  return CFLVFile3Factory::Instance().CreateInstance(nullptr, riid, ppv);
}
