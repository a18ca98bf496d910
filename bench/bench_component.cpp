/*
 * Loads the module on the first call, then creates each object through the module's exports.
 */
#include "bench_component.h"

#include <iostream>
#include <optional>
#include <string>

#include "platform/inproc_module.h"

namespace bench {

HRESULT CreateComponent(ComPtr<IFLVFile3>& file) {
  // A failed load is kept too: later calls return E_FAIL without trying or printing again.
  static const std::optional<InprocServerExports> module = [] {
    std::string error;
    auto loaded = LoadInprocServer(VOZI_MODULE_PATH, &error);
    if (!loaded) std::cerr << "cannot load " << VOZI_MODULE_PATH << ": " << error << '\n';
    return loaded;
  }();
  if (!module) return E_FAIL;
  return CreateInstanceFromModule(*module, CLSID_CFLVFile3, nullptr, IID_IFLVFile3, file.put_void());
}

}  // namespace bench
