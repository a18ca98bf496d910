// Process-wide class table: a host registers one factory per class id, and
// objects are created by class id as COM does.
#pragma once

#include <functional>

#include "platform/com_interfaces.h"

// Creates an instance; outer is the aggregating object or null.
using ClassCreator = std::function<HRESULT(IUnknown* outer, REFIID riid, void** ppv)>;

// Registers (or replaces) the factory for clsid, serving the given contexts
// (on Windows: in ole32's table, in-process; the thread must have
// initialised COM).
void RegisterClassObject(REFCLSID clsid, ClassCreator creator, DWORD contexts = CLSCTX_ALL);
void UnregisterClassObject(REFCLSID clsid);
bool IsClassRegistered(REFCLSID clsid);

// On Windows these are ole32's own (the SDK declares them).
#if !defined(VOZI_COM_TYPES_FROM_SDK)
// REGDB_E_CLASSNOTREG when no factory serves clsid in one of the contexts.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);
// Puts a created object into its running state; objects here are always
// running, so this only checks the pointer.
HRESULT OleRun(IUnknown* object);
#endif
