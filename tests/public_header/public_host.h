// A host built against the public headers alone (include/voziridarud3).
#pragma once

#include "voziridarud3/voziridarud3.h"

// Creates a CFLVFile3 through getClassObject and drives it with nothing but
// the public declarations; failures are test failures.
void DriveThroughPublicHeaders(DllGetClassObjectFunction getClassObject);
