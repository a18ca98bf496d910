// The input file as the system sees it, checked before the component is
// asked to open it.
#pragma once

#include <optional>
#include <string>

#include "component_session.h"

namespace flv3 {

// Why path is no file to read: "no such file", "is a directory", "empty
// file" or the system's own words (a file the user may not read), with the HRESULT a Windows host would
// get for it; nothing when path is a file with bytes in it.
std::optional<CallResult> CheckInputFile(const std::string& path);

}  // namespace flv3
