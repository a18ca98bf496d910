/*
 * Turns the component's numeric error codes into HRESULTs and, for failures, into COM error
 * information on the calling thread. LookupOrvoError searches a constant table by code and falls
 * back to one extra row; ReportError publishes the message of the row it gets and returns that
 * row's HRESULT.
 */
#include "component/error_table.h"

#include "platform/com_ptr.h"
#include "platform/error_info.h"
#include "voziridarud3/voziridarud3.h"

namespace {

// The codes have gaps (19, 25 to 49, 51 to 59), so a row is found by its code field, never by
// position. The HRESULT can't be computed from the code either: 10 gives 0x8004030A, but 11 gives
// 0x80040401.
constexpr OrvoErrorEntry kTable[] = {
    {1, MakeHResult(0x80040301u), u"Busy error."},
    {2, MakeHResult(0x80040302u), u"Memory error."},
    {3, MakeHResult(0x80040303u), u"File access error."},
    {4, MakeHResult(0x80040304u), u"File format error."},
    {5, MakeHResult(0x80040305u), u"Video format unsupported."},
    {6, MakeHResult(0x80040306u), u"Audio format unsupported."},
    {7, MakeHResult(0x80040307u), u"Invalid operation."},
    {8, MakeHResult(0x80040308u), u"Invalid argument."},
    {9, MakeHResult(0x80040309u), u"Control not installed."},
    {10, MakeHResult(0x8004030Au), u"Index out of range."},
    {11, MakeHResult(0x80040401u), u"QuickTime container not correct."},
    {12, MakeHResult(0x80040402u), u"QuickTime video description not correct."},
    {13, MakeHResult(0x80040403u), u"QuickTime audio description not correct."},
    {14, MakeHResult(0x80040404u), u"QuickTime audio codec not installed."},
    {15, MakeHResult(0x80040405u), u"QuickTime video codec is not installed."},
    {16, MakeHResult(0x80040501u), u"AVI container not correct."},
    {17, MakeHResult(0x80040502u), u"ACM audio codec is not installed."},
    {18, MakeHResult(0x80040503u), u"ACM video codec is not installed."},
    {20, MakeHResult(0x80040701u), u"Output Driver error."},
    {21, MakeHResult(0x80040702u), u"Input Driver error."},
    {22, MakeHResult(0x80040703u), u"Mixer Driver error."},
    {23, MakeHResult(0x80040704u), u"Aspi Driver error."},
    {24, MakeHResult(0x80040705u), u"The stream is closed or unavailable."},
    {50, MakeHResult(0x8004030Cu), u"File Format Not Indetical"},
    {60, MakeHResult(0x8004030Eu), u"File Open is cancelled"},
};

// An unknown code such as 19 comes back with code -1, not with the number asked for.
constexpr OrvoErrorEntry kUnexpected = {-1, MakeHResult(0x80040300u), u"Unexpected error."};

}  // namespace

OrvoErrorEntry LookupOrvoError(int code) {
  // The table has no row for 0, so without this test success would come out as "Unexpected
  // error.".
  if (code == 0) return {0, S_OK, nullptr};
  for (const OrvoErrorEntry& e : kTable) {
    if (e.code == code) return e;
  }
  return kUnexpected;
}

HRESULT COrvoATLError::ReportError(int code) const {
  const OrvoErrorEntry entry = LookupOrvoError(code);
  if (code == 0) return S_OK;
  ComPtr<ICreateErrorInfo> create;
  // When no error object can be created, only the description is lost; the caller still gets the
  // HRESULT below.
  if (SUCCEEDED(CreateErrorInfo(create.put()))) {
    create->SetGUID(interfaceId);
    create->SetSource(const_cast<LPOLESTR>(AsOle(kVoziProgId)));
    create->SetDescription(const_cast<LPOLESTR>(AsOle(entry.message)));
    // SetErrorInfo takes the IErrorInfo side of the object and holds its own reference, so both
    // local pointers may release theirs on return.
    if (auto info = create.As<IErrorInfo>()) SetErrorInfo(0, info.get());
  }
  return entry.hr;
}
