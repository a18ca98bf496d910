#include "settings/settings_xml.h"

#include <charconv>
#include <exception>
#include <iostream>

#include "component/base64.h"
#include "component/index_archive.h"
#include "platform/bstr.h"
#include "settings/settings_subsystem.h"

namespace {

// Comments, processing instructions and the declaration become nodes, so
// that anything in front of the root element is the document's first child.
// parse_doctype stays off: the document type declaration is skipped whole.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration;

void AppendAscii(std::u16string& out, std::string_view ascii) { out.append(ascii.begin(), ascii.end()); }

// Hands the nodes of character data (text and CDATA) of every descendant to
// visit, in document order, walked without recursion so that no nesting
// depth can exhaust the stack.
template <typename Visit>
void ForEachText(pugi::xml_node element, Visit&& visit) {
  pugi::xml_node node = element.first_child();
  while (node) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) visit(node);
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != element && !node.next_sibling()) node = node.parent();
    if (node == element) break;
    node = node.next_sibling();
  }
}

// Concatenated character data of every descendant.
std::string TextContent(pugi::xml_node element) {
  std::string text;
  ForEachText(element, [&](pugi::xml_node node) { text += node.value(); });
  return text;
}

}  // namespace

// --- SettingsXmlWriter ---

void SettingsXmlWriter::OpenTag(std::u16string_view name, bool attributesFollow) {
  text_.push_back(u'<');
  text_.append(name);
  if (!attributesFollow) text_.push_back(u'>');
}

void SettingsXmlWriter::AddAttribute(std::u16string_view name, std::u16string_view value) {
  text_.push_back(u' ');
  text_.append(name);
  text_.append(u"=\"");
  AppendEscaped(value, true);
  text_.push_back(u'"');
}

void SettingsXmlWriter::EndAttributes() { text_.push_back(u'>'); }

void SettingsXmlWriter::CloseTag(std::u16string_view name) {
  text_.append(u"</");
  text_.append(name);
  text_.push_back(u'>');
}

void SettingsXmlWriter::AddElement(std::u16string_view name, std::u16string_view text) {
  if (text.empty()) {
    text_.push_back(u'<');
    text_.append(name);
    text_.append(u"/>");
    return;
  }
  OpenTag(name);
  AppendEscaped(text, false);
  CloseTag(name);
}

void SettingsXmlWriter::AddIntElement(std::u16string_view name, long long value, int radix, std::u16string_view before,
                                      std::u16string_view after) {
  char digits[72];
  if (radix < 2 || radix > 36) radix = 10;
  const auto result = std::to_chars(digits, digits + sizeof digits, value, radix);
  OpenTag(name);
  text_.append(before);
  AppendAscii(text_, std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
  text_.append(after);
  CloseTag(name);
}

void SettingsXmlWriter::AddBinaryCData(const std::uint8_t* data, std::size_t size) {
  text_.append(u"<![CDATA[");
  AppendBase64Mime(text_, data, size);
  text_.append(u"]]>");
}

void SettingsXmlWriter::AppendEscaped(std::u16string_view text, bool inAttribute) {
  for (const char16_t c : text) {
    if (c == u'&') {
      text_.append(u"&amp;");
    } else if (c == u'<') {
      text_.append(u"&lt;");
    } else if (c == u'"' && inAttribute) {
      text_.append(u"&quot;");
    } else {
      text_.push_back(c);
    }
  }
}

// --- SettingsXmlReader ---

bool SettingsXmlReader::LoadXml(std::u16string_view text) {
  current_ = pugi::xml_node();
  document_.reset();
  // Converted here rather than by the parser, which is several times slower
  // at it on the long base64 text.
  return LoadXml(CSettingsText(text));
}

bool SettingsXmlReader::LoadXml(CSettingsText text) { return LoadUtf8(text.TakeUtf8()); }

bool SettingsXmlReader::LoadUtf8(std::string text) {
  current_ = pugi::xml_node();
  document_.reset();
  text_ = std::move(text);
  const pugi::xml_parse_result result =
      document_.load_buffer_inplace(text_.data(), text_.size(), kParseFlags, pugi::encoding_utf8);
  if (!result) return false;
  current_ = document_.first_child();
  return static_cast<bool>(current_);
}

bool SettingsXmlReader::SelectChild(std::u16string_view name) {
  const pugi::xml_node child = current_.child(Utf16ToUtf8(name).c_str());
  if (!child) return false;
  current_ = child;
  return true;
}

std::u16string SettingsXmlReader::GetChildText(std::u16string_view name, std::u16string_view fallback) const {
  const pugi::xml_node child = current_.child(Utf16ToUtf8(name).c_str());
  if (!child) return std::u16string(fallback);
  return Utf8ToUtf16(TextContent(child));
}

std::string SettingsXmlReader::DecodeChildBase64(std::u16string_view name) const {
  const pugi::xml_node child = current_.child(Utf16ToUtf8(name).c_str());
  Base64Decoder decoder;
  // The document holds the text as UTF-8.
  ForEachText(child, [&](pugi::xml_node node) { decoder.Add(std::string_view(node.value())); });
  return decoder.Take();
}

std::string SettingsXmlReader::TakeChildBase64(std::u16string_view name) {
  const pugi::xml_node child = current_.child(Utf16ToUtf8(name).c_str());
  // The document parsed text_ in place, so every piece lies in it, each
  // after the one before.
  Base64Decoder decoder(text_);
  ForEachText(child, [&](pugi::xml_node node) { decoder.Add(std::string_view(node.value())); });
  std::string bytes = decoder.Take();
  current_ = pugi::xml_node();
  document_.reset();
  return bytes;
}

bool SettingsXmlReader::ChildTextIsCDataAt(std::u16string_view name, std::size_t at) const {
  if (at > text_.size()) return false;
  const pugi::xml_node child = current_.child(Utf16ToUtf8(name).c_str());
  const char* const there = text_.data() + at;
  bool found = false;
  bool other = false;
  ForEachText(child, [&](pugi::xml_node node) {
    const char* value = node.value();
    if (node.type() == pugi::node_cdata && value == there) {
      found = true;
    } else if (*value != 0) {
      other = true;
    }
  });
  return found && !other;
}

// --- Using a settings text ---

bool FindSettingsArchive(CSettingsText& xml, SettingsArchive& archive) {
  archive = SettingsArchive();
  if (xml.HasCutSection()) {
    // The text without the section parses as the whole text does, but for
    // that section's content; if the section is where the archive is read
    // and nothing else is, its bytes are the archive.
    SettingsXmlReader reader;
    if (reader.LoadUtf8(xml.KeptUtf8()) && reader.SelectChild(u"FileSpecific") &&
        reader.ChildTextIsCDataAt(u"VodaVUV", xml.CutAt())) {
      archive.cut = xml.CutBytes();
      archive.fromCutSection = true;
      return true;
    }
  }
  SettingsXmlReader reader;
  if (!reader.LoadXml(std::move(xml)) || !reader.SelectChild(u"FileSpecific")) return false;
  // Characters outside ASCII never become alphabet characters in the ANSI
  // code page, so decoding the document's UTF-8 gives the bytes its 8-bit
  // form would.
  archive.decoded = reader.TakeChildBase64(u"VodaVUV");
  return true;
}

bool RestoreFromSettingsXml(CFLVFileState& state, std::u16string_view xml) {
  try {
    return RestoreFromSettingsXml(state, CSettingsText(xml));
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return false;
  }
}

bool RestoreFromSettingsXml(CFLVFileState& state, CSettingsText xml) {
  try {
    SettingsArchive archive;
    if (!FindSettingsArchive(xml, archive)) return false;
    RestoreIndexArchive(state, archive.Bytes());
    return true;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return false;
  }
}

// --- Producing a settings text ---

HRESULT CSettingsSubsystem::MakeSettingsXml(std::u16string& out) {
  out.clear();
  SettingsXmlWriter writer;
  writer.OpenTag(u"MediaFileSettingsXML");
  writer.AddIntElement(u"VideoFileType", 10);
  writer.AddElement(u"VideoFilePath", state_.fileName.View());
  writer.OpenTag(u"FileSpecific");
  writer.OpenTag(u"VodaVUV");
  std::string archive;
  try {
    SaveIndexArchive(State(), archive);
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return E_FAIL;
  }
  writer.AddBinaryCData(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
  writer.CloseTag(u"VodaVUV");
  writer.CloseTag(u"FileSpecific");
  writer.CloseTag(u"MediaFileSettingsXML");
  out = writer.Take();
  return S_OK;
}
