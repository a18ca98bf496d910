// The common ground of the subsystems (opening, reading, writing, settings):
// the object's state they work on and the few things they ask of the object
// itself. The object owns one of each subsystem and forwards its interface
// methods to them.
#pragma once

#include "component/error_table.h"
#include "component/file_state.h"
#include "platform/com_types.h"
#include "voziridarud3/voziridarud3.h"

// The object's events, as a subsystem fires them. Implemented by the object.
class IFLVFileEvents {
 public:
  // Fires ProcessVideoFile on every connected sink; Cancel is in/out.
  virtual void FireProcessVideoFile(LONG id, LONG percent, SHORT* cancel) = 0;

 protected:
  ~IFLVFileEvents() = default;
};

// The base of every subsystem: the object's state, its error reporting, the
// object as its own interface (calls that must take the object's lock again,
// as a host's call would, go through it) and its events. All of them belong
// to the object, which outlives its subsystems.
class CFLVFileSubsystem {
 public:
  CFLVFileSubsystem(CFLVFileState& state, const COrvoATLError& errors, IFLVFile3& self, IFLVFileEvents& events)
      : state_(state), errors_(errors), self_(self), events_(events) {}
  CFLVFileSubsystem(const CFLVFileSubsystem&) = delete;
  CFLVFileSubsystem& operator=(const CFLVFileSubsystem&) = delete;

 protected:
  ~CFLVFileSubsystem() = default;

  // The object's ReportError: the table's HRESULT and error information.
  HRESULT ReportError(int code) const { return errors_.ReportError(code); }
  // The object as its own interface.
  IFLVFile3* Self() const { return &self_; }
  CFLVFileState& State() const { return state_; }
  void FireProcessVideoFile(LONG id, LONG percent, SHORT* cancel) { events_.FireProcessVideoFile(id, percent, cancel); }
  void ResetState() { ::ResetState(state_); }

  CFLVFileState& state_;

 private:
  const COrvoATLError& errors_;
  IFLVFile3& self_;
  IFLVFileEvents& events_;
};
