// The component as the benchmarks create it: the built module loaded by
// path, then its class factory, as a host does.
#pragma once

#include "voziridarud3/voziridarud3.h"

namespace bench {

// A new CFLVFile3 from the module's class factory; E_FAIL (with the reason
// on stderr) when the module cannot be loaded.
HRESULT CreateComponent(ComPtr<IFLVFile3>& file);

}  // namespace bench
