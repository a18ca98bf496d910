// Opening a file for reading: the index restored from a settings text or
// built by the tag scan, the stream timing and the decoder set-ups.
#pragma once

#include "component/subsystem.h"
#include "reading/reading_subsystem.h"

class COpeningSubsystem : public CFLVFileSubsystem {
 public:
  // reading sets up the decoders once the index is complete; it belongs to
  // the same object.
  COpeningSubsystem(CFLVFileState& state, const COrvoATLError& errors, IFLVFile3& self, IFLVFileEvents& events,
                    CReadingSubsystem& reading)
      : CFLVFileSubsystem(state, errors, self, events), reading_(reading) {}

  // The object's interface method of this subsystem.
  HRESULT OpenFile(BSTR fileName);

 private:
  // OpenFile under the lock.
  HRESULT OpenLocked(BSTR path);
  // The tag scan and the AAC set-up.
  HRESULT ScanFile();
  void SetUpAac();

  CReadingSubsystem& reading_;
};
