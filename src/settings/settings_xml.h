// The settings XML that carries the archived index of an open file: a small
// writer that builds the text, a DOM reader that finds the archive in it
// again, and the restore that opening uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "component/file_state.h"
#include "component/settings_text.h"

// Appends XML pieces to a UTF-16 text, without whitespace between them.
class SettingsXmlWriter {
 public:
  // "<" name, then ">" unless attributes follow (AddAttribute, EndAttributes).
  void OpenTag(std::u16string_view name, bool attributesFollow = false);
  // name="value" inside an open start tag; "&", "<" and '"' escaped.
  void AddAttribute(std::u16string_view name, std::u16string_view value);
  // ">" after the attributes of a start tag.
  void EndAttributes();
  // "</" name ">".
  void CloseTag(std::u16string_view name);
  // The element with the text as character data ("&" and "<" escaped);
  // "<" name "/>" for an empty text.
  void AddElement(std::u16string_view name, std::u16string_view text);
  // The element holding before, the integer's digits in the radix (2 to 36,
  // lower-case letters), and after.
  void AddIntElement(std::u16string_view name, long long value, int radix = 10, std::u16string_view before = {},
                     std::u16string_view after = {});
  // A CDATA section holding the MIME base64 text of the bytes; base64 never
  // contains "]]>", so the section is always well formed.
  void AddBinaryCData(const std::uint8_t* data, std::size_t size);

  // The text so far.
  const std::u16string& Text() const { return text_; }
  // Hands the text over and leaves the writer empty.
  std::u16string Take() {
    std::u16string out;
    out.swap(text_);
    return out;
  }

 private:
  void AppendEscaped(std::u16string_view text, bool inAttribute);

  std::u16string text_;
};

// Reads a settings text through a DOM. Document type declarations are
// skipped, never processed: no entity declared there is expanded and no
// external entity is fetched.
class SettingsXmlReader {
 public:
  // Parses the text; the current node becomes the document's first child
  // node (a comment or processing instruction in front of the root counts).
  // False, with no current node, when the text is empty or does not parse.
  bool LoadXml(std::u16string_view text);
  // The same for a text kept as UTF-8, which the document then parses in
  // place.
  bool LoadXml(CSettingsText text);
  bool LoadUtf8(std::string text);
  // Moves to the first child element of the current node with that name;
  // false, staying put, when there is none.
  bool SelectChild(std::u16string_view name);
  // The text content (character data and CDATA sections of all descendants)
  // of the first child element with that name, or fallback when there is none.
  std::u16string GetChildText(std::u16string_view name, std::u16string_view fallback) const;
  // The bytes of that text content read as base64 (Base64Decoder); empty
  // when there is no such child. The same bytes as decoding GetChildText,
  // without building the text.
  std::string DecodeChildBase64(std::u16string_view name) const;
  // The same bytes, decoded over the loaded text itself (no room of their
  // own); the reader is left empty, with no current node.
  std::string TakeChildBase64(std::u16string_view name);
  // True when the text content of the first child element with that name
  // is one CDATA section whose content begins at byte offset at of the
  // loaded text, every other piece of it empty.
  bool ChildTextIsCDataAt(std::u16string_view name, std::size_t at) const;

 private:
  // The loaded text as UTF-8; the document parses it in place.
  std::string text_;
  pugi::xml_document document_;
  pugi::xml_node current_;
};

// The archive bytes a settings text carries.
struct SettingsArchive {
  std::string decoded;   // decoded from the parsed text
  std::string_view cut;  // or the bytes of the section the text had cut out
  bool fromCutSection = false;
  std::string_view Bytes() const { return fromCutSection ? cut : std::string_view(decoded); }
};

// Finds the archive of a settings text: the "VodaVUV" text under
// "FileSpecific" under the document's first node, base64-decoded. When that
// text is the section xml cut out, and nothing else, the archive is that
// section's bytes (which stay in xml); in every other case the whole text
// is parsed (it is taken from xml) and the archive decoded from it. False
// when the text does not parse or has no "FileSpecific"; an absent
// "VodaVUV" gives no bytes.
bool FindSettingsArchive(CSettingsText& xml, SettingsArchive& archive);

// Restores the archived index from a settings text handed back by the host:
// the archive FindSettingsArchive finds, restored by RestoreIndexArchive.
// True when the archive restored; otherwise the state is left as it was,
// and the message of a failed restore goes to the standard error stream.
bool RestoreFromSettingsXml(CFLVFileState& state, std::u16string_view xml);
// The same for a text kept as the host gave it; the text is read in place,
// so a text handed over by move costs no copy.
bool RestoreFromSettingsXml(CFLVFileState& state, CSettingsText xml);
