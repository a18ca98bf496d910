// The component's error codes and the table that turns them into HRESULTs,
// messages and COM error information.
#pragma once

#include "platform/com_types.h"

// Error codes the component reports.
enum OrvoError : int {
  kErrNone = 0,
  kErrBusy = 1,
  kErrMemory = 2,
  kErrFileAccess = 3,
  kErrFileFormat = 4,
  kErrVideoFormat = 5,
  kErrAudioFormat = 6,
  kErrInvalidOperation = 7,
  kErrInvalidArgument = 8,
  kErrIndexOutOfRange = 10,
  kErrOpenCancelled = 60,
};

struct OrvoErrorEntry {
  int code;
  HRESULT hr;
  const char16_t* message;
};

// The table row for a code; codes not in the table give 0x80040300
// "Unexpected error.". Code 0 gives S_OK and a null message.
OrvoErrorEntry LookupOrvoError(int code);

class COrvoATLError {
 public:
  COrvoATLError(const CLSID& clsid, const IID& iid) : classId(clsid), interfaceId(iid) {}

  // Maps code through the table. Code 0 returns S_OK and leaves the thread's
  // error information alone; any other code installs error information (the
  // interface id, the ProgID as source, the message) and returns the HRESULT.
  HRESULT ReportError(int code) const;

  CLSID classId;
  IID interfaceId;
};
