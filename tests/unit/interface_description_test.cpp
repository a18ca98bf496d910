// The IDL file and the C++ declaration describe the same boundary: method
// list and order, dispatch ids, parameter names, types and directions, the
// event interface and the GUIDs. Both texts are read and parsed here.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "voziridarud3/voziridarud3.h"

namespace {

// The source root comes in as a macro; Texts appends the paths of the two files to it.
const std::string kSourceDir = VOZI_SOURCE_DIR;

// Equality covers all three strings and is case-sensitive, so Duration and duration count as
// different parameters.
struct Param {
  std::string direction;  // "in", "out" or "in,out"
  std::string type;       // as IDL spells it, with its stars
  std::string name;
  bool operator==(const Param&) const = default;
};

// dispId stays 0 when an IDL statement carries no id(...). There is no equality here; Differences
// compares the three members itself.
struct Method {
  std::string name;  // as C++ names it: get_X, put_X or X
  long dispId = 0;
  std::vector<Param> params;
};

// A file that cannot be opened gives an empty string, not an error, which is why the first test
// asserts that both texts are non-empty before parsing.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text between the opening brace after marker and the matching "};".
std::string Block(const std::string& text, const std::string& marker) {
  const auto at = text.find(marker);
  // An unknown marker gives an empty block, which parses to an empty method list.
  if (at == std::string::npos) return {};
  const auto open = text.find('{', at);
  // The first closing pair after the brace ends the block, so the body must not contain that pair
  // itself. The offsets below leave out both braces.
  const auto close = text.find("};", open);
  return text.substr(open + 1, close - open - 1);
}

// Brings the C++ spelling to the IDL one so that types compare as plain text. Other names, such as
// BSTR or double, pass unchanged, and the caller appends the stars.
std::string IdlType(std::string cppType) {
  if (cppType == "LONG") return "long";
  if (cppType == "SHORT") return "short";
  return cppType;
}

std::vector<Method> ParseIdlMethods(const std::string& block) {
  std::vector<Method> methods;
  // The groups are attributes, name and parameter list. The attribute text ends at the first
  // closing bracket and the parameter text at the first closing parenthesis, so neither may
  // contain its own end mark.
  const std::regex statement(R"(\[([^\]]*)\]\s*HRESULT\s+(\w+)\s*\(([^)]*)\)\s*;)");
  // Stars are captured apart from the type, so the spacing around them does not matter once the
  // two are joined.
  const std::regex param(R"(\[([^\]]*)\]\s*(\w+)\s*(\**)\s*(\w+))");
  for (std::sregex_iterator it(block.begin(), block.end(), statement), end; it != end; ++it) {
    const std::string attributes = (*it)[1];
    Method method;
    std::smatch id;
    if (std::regex_search(attributes, id, std::regex(R"(id\((\d+)\))"))) method.dispId = std::stol(id[1]);
    // The word boundaries keep a longer attribute such as propputref from being taken for propput.
    const bool get = std::regex_search(attributes, std::regex(R"(\bpropget\b)"));
    const bool put = std::regex_search(attributes, std::regex(R"(\bpropput\b)"));
    // Builds the name the C++ side uses: a propget statement for ExtraData becomes get_ExtraData,
    // while a plain method keeps its name.
    method.name = (get ? "get_" : put ? "put_" : "") + std::string((*it)[2]);
    // The inner iterator points into this string, so it must be a named copy that outlives the
    // loop. The same holds in ParseCppMethods.
    const std::string params = (*it)[3];
    for (std::sregex_iterator p(params.begin(), params.end(), param); p != end; ++p) {
      const std::string dir = (*p)[1];
      const bool in = std::regex_search(dir, std::regex(R"(\bin\b)"));
      const bool out = std::regex_search(dir, std::regex(R"(\bout\b)"));
      // Gives one fixed spelling whatever the order or spacing in the IDL. A parameter with
      // neither word counts as in.
      method.params.push_back({in && out ? "in,out"
                               : out     ? "out"
                                         : "in",
                               std::string((*p)[2]) + std::string((*p)[3]), (*p)[4]});
    }
    methods.push_back(method);
  }
  return methods;
}

// The slot comments give the slot and the dispatch id; a parameter is out
// when it points to something other than an interface pointer's target.
std::vector<Method> ParseCppMethods(const std::string& block, std::vector<int>* slots) {
  std::vector<Method> methods;
  // The groups are slot, dispatch id, name and parameters. A declaration without its slot comment
  // does not match and drops out of the list, which the count of 61 in the tests then reveals.
  const std::regex declaration(
      R"(/\*\s*(\d+)\s+(\d+)\s*\*/\s*virtual HRESULT STDMETHODCALLTYPE (\w+)\(([^)]*)\) = 0;)");
  const std::regex param(R"((\w+)\s*(\**)\s*(\w+))");
  for (std::sregex_iterator it(block.begin(), block.end(), declaration), end; it != end; ++it) {
    // Slots are appended in step with the methods, so the caller should pass an empty vector.
    slots->push_back(std::stoi((*it)[1]));
    Method method;
    method.dispId = std::stol((*it)[2]);
    method.name = (*it)[3];
    const std::string params = (*it)[4];
    for (std::sregex_iterator p(params.begin(), params.end(), param); p != end; ++p) {
      const std::string type = (*p)[1];
      const std::string stars = (*p)[2];
      const bool isInterface = type.size() > 1 && type[0] == 'I' && std::isupper(static_cast<unsigned char>(type[1]));
      // One star is how an interface is passed in, so IDispatch* is in and IDispatch** is out,
      // while for other types LONG is in and LONG* is out. This side cannot yield "in,out".
      const bool out = stars.size() > (isInterface ? 1u : 0u);
      method.params.push_back({out ? "out" : "in", IdlType(type) + stars, (*p)[3]});
    }
    methods.push_back(method);
  }
  return methods;
}

// Gives one readable line for failure messages, for example "CloseFile id 300004 ()".
std::string Describe(const Method& m) {
  std::string text = m.name + " id " + std::to_string(m.dispId) + " (";
  for (const Param& p : m.params) text += "[" + p.direction + "] " + p.type + " " + p.name + "; ";
  return text + ")";
}

// Every difference between the two lists, empty when they agree.
std::vector<std::string> Differences(const std::vector<Method>& idl, const std::vector<Method>& cpp) {
  std::vector<std::string> differences;
  if (idl.size() != cpp.size()) {
    differences.push_back("IDL has " + std::to_string(idl.size()) + " methods, C++ " + std::to_string(cpp.size()));
  }
  // Only the common length is compared pairwise. After one dropped method the later pairs are
  // shifted, so they are reported too.
  for (std::size_t i = 0; i < std::min(idl.size(), cpp.size()); ++i) {
    if (idl[i].name != cpp[i].name || idl[i].dispId != cpp[i].dispId || idl[i].params != cpp[i].params) {
      // Counting from 1 makes the number agree with the slot comments in the header.
      differences.push_back("#" + std::to_string(i + 1) + ": IDL " + Describe(idl[i]) + " / C++ " + Describe(cpp[i]));
    }
  }
  return differences;
}

// The uuid(...) in the attribute block right before "keyword name".
std::string UuidBefore(const std::string& text, const std::string& keywordAndName) {
  const auto at = text.find(keywordAndName);
  if (at == std::string::npos) return {};
  // Searching backwards from the name finds the nearest attribute block before it, not the first
  // uuid in the file.
  const auto uuid = text.rfind("uuid(", at);
  // Skips the five characters of the opening "uuid(" and takes the 36 of a GUID in text form; the
  // braces match the registry form it is compared with.
  return "{" + text.substr(uuid + 5, 36) + "}";
}

// Constructing one reads both files anew, so a test can alter its copy without affecting the
// others.
struct Texts {
  std::string idl = ReadText(kSourceDir + "/src/com/voziridarud3.idl");
  std::string header = ReadText(kSourceDir + "/include/voziridarud3/voziridarud3.h");
};

// The base interface is part of the marker so that a plain mention, like the one in the coclass,
// is not taken for the definition.
const char* const kTemplateIdl = "interface IOrvoVideoFileTemplate : IDispatch";
const char* const kTemplateCpp = "struct IOrvoVideoFileTemplate : IDispatch";

}  // namespace

TEST(InterfaceDescription, IdlAndCppDeclareTheSameMethods) {
  const Texts texts;
  ASSERT_FALSE(texts.idl.empty());
  ASSERT_FALSE(texts.header.empty());
  std::vector<int> slots;
  const std::vector<Method> cpp = ParseCppMethods(Block(texts.header, kTemplateCpp), &slots);
  const std::vector<Method> idl = ParseIdlMethods(Block(texts.idl, kTemplateIdl));
  // The fixed count keeps two empty lists from passing as equal.
  ASSERT_EQ(cpp.size(), 61u);
  // The slot comments must run 1, 2, 3 and so on without gap or repeat, in declaration order.
  for (std::size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i], static_cast<int>(i + 1));
  for (const std::string& difference : Differences(idl, cpp)) ADD_FAILURE() << difference;
  EXPECT_EQ(Block(texts.idl, "interface IFLVFile3 : IOrvoVideoFileTemplate").find_first_not_of(" \n"),
            std::string::npos)
      << "IFLVFile3 adds nothing";
}

TEST(InterfaceDescription, DispatchIdsFollowTheTableRule) {
  std::vector<int> slots;
  const std::vector<Method> methods = ParseCppMethods(Block(Texts().header, kTemplateCpp), &slots);
  ASSERT_EQ(methods.size(), 61u);
  EXPECT_EQ(methods.front().dispId, 300001);
  for (std::size_t i = 1; i < methods.size(); ++i) {
    const Method& m = methods[i];
    const Method& before = methods[i - 1];
    SCOPED_TRACE(m.name);
    // rfind with position 0 is a prefix test. A setter shares its getter's id only when it
    // directly follows that getter; otherwise it must take the next id.
    if (m.name.rfind("put_", 0) == 0 && before.name == "get_" + m.name.substr(4)) {
      EXPECT_EQ(m.dispId, before.dispId) << "get and put share one id";
    } else if (m.name == "get_ExtraData") {
      // This getter and the next one named are pinned to literal ids, whatever id comes before
      // them.
      EXPECT_EQ(m.dispId, 300050);
    } else if (m.name == "get_ExtraDataEnabled") {
      EXPECT_EQ(m.dispId, 300051);
    } else {
      EXPECT_EQ(m.dispId, before.dispId + 1);
    }
  }
  EXPECT_EQ(methods.back().dispId, 300051);
}

// Checks the comparison itself: each row makes one edit to the IDL text, and Differences must then
// report something.
TEST(InterfaceDescription, TheComparisonCatchesEveryKindOfDrift) {
  const Texts texts;
  std::vector<int> slots;
  const std::vector<Method> cpp = ParseCppMethods(Block(texts.header, kTemplateCpp), &slots);
  struct Drift {
    const char* what;
    const char* from;
    const char* to;
  };
  // Each row aims at another part of the comparison. The property kind row turns a put_ name into
  // a get_ name under the same id, and the last row shortens the list.
  const Drift drifts[] = {
      {"dispatch id", "[id(300016)] HRESULT Seek(", "[id(300060)] HRESULT Seek("},
      {"parameter name", "[in] double Duration", "[in] double duration"},
      {"direction", "[in] BSTR ParamName, [in] VARIANT ParamValue", "[in] BSTR ParamName, [out] VARIANT ParamValue"},
      {"type", "[in] long nSamples", "[in] short nSamples"},
      {"property kind", "[id(300015), propput]", "[id(300015), propget]"},
      {"name", "HRESULT SkipAudio(", "HRESULT SkipAudios("},
      {"a method missing", "[id(300004)] HRESULT CloseFile();", ""},
  };
  for (const Drift& drift : drifts) {
    // A fresh copy per row keeps the edits from adding up.
    std::string idl = texts.idl;
    const auto at = idl.find(drift.from);
    // A pattern that no longer occurs in the IDL stops the test, since without an edit the row
    // would prove nothing.
    ASSERT_NE(at, std::string::npos) << drift.what;
    idl.replace(at, std::string(drift.from).size(), drift.to);
    EXPECT_FALSE(Differences(ParseIdlMethods(Block(idl, kTemplateIdl)), cpp).empty()) << drift.what;
  }
}

TEST(InterfaceDescription, LibraryClassEventsAndIdsAgreeWithTheHeader) {
  const std::string idl = Texts().idl;
  EXPECT_EQ(UuidBefore(idl, kTemplateIdl), GuidToRegistryString(IID_IOrvoVideoFileTemplate));
  EXPECT_EQ(UuidBefore(idl, "interface IFLVFile3 :"), GuidToRegistryString(IID_IFLVFile3));
  // The leading line break ties the match to the start of a line, away from the same words inside
  // other text.
  EXPECT_EQ(UuidBefore(idl, "\nlibrary VoziRIDArud3"), GuidToRegistryString(LIBID_VoziRIDArud3));
  // The trailing line break selects the definition; the mention in the coclass ends in a
  // semicolon.
  EXPECT_EQ(UuidBefore(idl, "dispinterface _IFLVFile3Events\n"), GuidToRegistryString(DIID__IFLVFile3Events));
  EXPECT_EQ(UuidBefore(idl, "coclass CFLVFile3"), GuidToRegistryString(CLSID_CFLVFile3));

  const std::regex library(
      R"(version\(1\.0\),\s*helpstring\("VoziRIDArud3 1\.0 Type Library"\)\s*\]\s*library VoziRIDArud3)");
  EXPECT_TRUE(std::regex_search(idl, library));
  EXPECT_TRUE(std::regex_search(
      idl, std::regex(R"(dual,[^\]]*helpstring\("IFLVFile3 Interface"\)[^\]]*\]\s*interface IFLVFile3 :)")));
  // The bracket-free runs in these patterns keep a match inside one attribute block, so an
  // attribute of another interface cannot satisfy it.
  EXPECT_TRUE(std::regex_search(idl, std::regex(R"(\bdual,[^\]]*\]\s*interface IOrvoVideoFileTemplate :)")));
  EXPECT_TRUE(std::regex_search(
      idl, std::regex(R"(helpstring\("_IFLVFile3Events Interface"\)\s*\]\s*dispinterface _IFLVFile3Events)")));
  EXPECT_TRUE(std::regex_search(idl, std::regex(R"(helpstring\("RaruVIZIzad Class"\)\s*\]\s*coclass CFLVFile3)")));

  const std::string coclass = Block(idl, "coclass CFLVFile3");
  EXPECT_TRUE(std::regex_search(coclass, std::regex(R"(\[default\]\s*interface IFLVFile3;)")));
  // The interface must start its line, so this entry carries no attribute in front, unlike the
  // default one above.
  EXPECT_TRUE(std::regex_search(coclass, std::regex(R"(\n\s*interface IOrvoVideoFileTemplate;)")));
  EXPECT_TRUE(std::regex_search(coclass, std::regex(R"(\[default, source\]\s*dispinterface _IFLVFile3Events;)")));

  const std::vector<Method> events = ParseIdlMethods(Block(idl, "dispinterface _IFLVFile3Events\n"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "ProcessVideoFile");
  EXPECT_EQ(events[0].dispId, kDispIdProcessVideoFile);
  // Cancel is in,out because the handler both receives and can change it. ParseCppMethods cannot
  // express that direction, so the expected list is written by hand.
  const std::vector<Param> expected = {{"in", "long", "ID"}, {"in", "long", "Percent"}, {"in,out", "short*", "Cancel"}};
  EXPECT_EQ(events[0].params, expected);
  // Pins the literal id 1, where the check above only ties the IDL to the header constant.
  EXPECT_NE(idl.find("[id(1), helpstring(\"method ProcessVideoFile\")]"), std::string::npos);
}
