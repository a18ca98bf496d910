// The additional parameters of the object: the settings XML both ways, the
// start times and written size while writing, and what passes through to
// the audio encoder.
#pragma once

#include <string>

#include "component/subsystem.h"

class CSettingsSubsystem : public CFLVFileSubsystem {
 public:
  using CFLVFileSubsystem::CFLVFileSubsystem;

  // The object's interface methods of this subsystem.
  HRESULT SetAddParam(BSTR ParamName, VARIANT ParamValue);
  HRESULT GetAddParam(BSTR ParamName, VARIANT* ParamValue);

  // The settings XML for the open file (E_FAIL when the index cannot be
  // archived).
  HRESULT MakeSettingsXml(std::u16string& out);

 private:
  // The "VideoStartTime"/"AudioStartTime" parameters: the time of the
  // stream's first tag while writing; E_INVALIDARG for a value that is no
  // tag time, "Invalid operation." once the stream has begun or when not
  // writing.
  HRESULT SetStartTime(bool video, VARIANT value);
};
