// Settings texts and archive bytes from outside. The first byte picks how
// the rest is read: 0 a UTF-8 settings text, 1 a raw UTF-16 settings text,
// 2 archive bytes for the restore alone. A text is also kept as SetAddParam
// keeps it: it must come back whole, and give the archive the whole text
// parsed gives. The seeds are a settings text of a small state, in both
// text forms, and its archive.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "component/index_archive.h"
#include "platform/bstr.h"
#include "settings/settings_xml.h"

namespace {

// Whatever restored must archive again to bytes that restore to the same.
void CheckRestored(const CFLVFileState& state) {
  std::string first;
  SaveIndexArchive(state, first);
  CFLVFileState again;
  RestoreIndexArchive(again, first);
  std::string second;
  SaveIndexArchive(again, second);
  if (first != second) std::abort();
}

// The text as SetAddParam keeps it (a base64 section decoded as it arrives)
// is the text, and the archive found in it is the whole text's.
void CheckKeptText(std::u16string_view text) {
  CSettingsText kept(text);
  if (!(kept == text)) std::abort();
  SettingsXmlReader whole;
  const bool wholeFound = whole.LoadUtf8(Utf16ToUtf8(text)) && whole.SelectChild(u"FileSpecific");
  SettingsArchive archive;
  if (FindSettingsArchive(kept, archive) != wholeFound) std::abort();
  if (wholeFound && archive.Bytes() != whole.DecodeChildBase64(u"VodaVUV")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Failed restores report on the standard error stream; keep the run quiet.
  std::cerr.rdbuf(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] % 3;
  const char* rest = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;
  CFLVFileState state;
  bool restored = false;
  switch (mode) {
    case 0: {
      const std::u16string text = Utf8ToUtf16(std::string_view(rest, length));
      CheckKeptText(text);
      restored = RestoreFromSettingsXml(state, text);
      break;
    }
    case 1: {
      std::u16string text(length / 2, u'\0');
      std::memcpy(text.data(), rest, text.size() * sizeof(char16_t));
      CheckKeptText(text);
      restored = RestoreFromSettingsXml(state, text);
      break;
    }
    default:
      try {
        RestoreIndexArchive(state, std::string(rest, length));
        restored = true;
      } catch (const std::exception&) {
      }
      break;
  }
  if (restored) CheckRestored(state);
  return 0;
}
