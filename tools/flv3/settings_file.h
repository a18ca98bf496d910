// Settings texts on disk: the component's settings XML kept in a file as
// UTF-8, so that a later run can reopen the media file without a scan.
#pragma once

#include <string>

#include "platform/bstr.h"

namespace flv3 {

// Reads the file as UTF-8 (a leading byte-order mark is dropped) into text,
// ready to be handed to the component. False with a reason in error when the
// file cannot be read.
bool ReadSettingsFile(const std::string& path, CBstr& text, std::string& error);

// Writes text as UTF-8 without a byte-order mark, replacing the file. False
// with a reason in error when it cannot be written completely.
bool WriteSettingsFile(const std::string& path, const std::u16string& text, std::string& error);

}  // namespace flv3
