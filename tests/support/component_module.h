// Two ways to a CFLVFile3 for tests, both through a class factory: the
// built module loaded by path as a host loads it, or the component linked
// into the test program (for tests that look at its internals).
#pragma once

#include "platform/inproc_module.h"

// The path of the built module.
const char* ComponentModuleFile();

// The exports of the built module, loaded once; a test failure (and empty
// exports) when it cannot be loaded.
const InprocServerExports& ComponentModule();

// CreateInstance(nullptr, riid) of the module's class factory.
HRESULT CreateFLVFile3FromModule(REFIID riid, void** ppv);

// The same through the linked component's own class factory (not by the
// exported name: on Windows ole32 exports a DllGetClassObject too).
HRESULT CreateLinkedFLVFile3(REFIID riid, void** ppv);
