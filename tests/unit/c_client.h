// A client written in C, which sees an interface as a pointer to a table of
// function pointers and knows nothing of C++.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Drives the object behind unknown through its IFLVFile3 table as a C
// client does (iid: IID_IFLVFile3): reference counts, a property put and
// read back, the status. Leaves the seek mode at 2 and CompressedVideo
// true. 0 when every call answered as expected, else the failed step.
int DriveFLVFile3FromC(void* unknown, const void* iid);

#ifdef __cplusplus
}
#endif
