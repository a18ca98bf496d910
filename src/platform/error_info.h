// Per-thread COM error information.
#pragma once

#include "platform/com_interfaces.h"

// On Windows these are oleaut32's own (the SDK declares them).
#if !defined(VOZI_COM_TYPES_FROM_SDK)
// Creates an empty error object; the caller owns the reference.
HRESULT CreateErrorInfo(ICreateErrorInfo** out);
// Installs (AddRef) or clears (null) the calling thread's error object.
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Hands out the thread's error object and clears it; S_FALSE and null when none.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** out);
#endif
