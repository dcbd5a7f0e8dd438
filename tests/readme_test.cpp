// packaging/README.txt, the README of the Windows zip, held to the library's
// CAPL table: its CAPL prototypes give each function of the table once, with
// the table's result type, parameter types and names; every CAPL_ name it
// uses is a function of the table, called with the table's number of
// arguments; its CAPL tells a .hex file from a parse. It is plain ASCII in
// lines of at most 100 characters, as Notepad shows it under any code page.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capl_text.h"
#include "source_text.h"

namespace {

const char kReadme[] = "packaging/README.txt";

// CAPL's name for a type code of the table at an array depth, "" for one this
// reading does not know.
std::string CaplType(char code, unsigned depth) {
    if (code == 'L' && depth == 0) {
        return "long";
    }
    if (code == 'C' && depth == 1) {
        return "char";
    }
    return "";
}

// The prototype each function of the table has in CAPL, such as
// "long CAPL_GetBlockByteNumber(long blockIndex)", by CAPL name; a type the
// reading does not know is written as "?<code><depth>" so that it shows.
std::map<std::string, std::string> TablePrototypes() {
    std::map<std::string, std::string> prototypes;
    const CaplFunctionEntry* entry = caplDllTable4;
    for (++entry; entry->caplName[0] != '\0'; ++entry) {
        std::string result = CaplType(entry->resultType, 0);
        if (result.empty()) {
            result = std::string("?") + entry->resultType;
        }
        std::string text = result + " " + entry->caplName + "(";
        for (std::uint32_t i = 0; i < entry->parameterCount; ++i) {
            const char code = entry->parameterTypes[i];
            const unsigned depth = entry->arrayDepths[i];
            std::string type = CaplType(code, depth);
            if (type.empty()) {
                type = std::string("?") + code + std::to_string(depth);
            }
            text += (i > 0 ? ", " : "") + type + " " + entry->parameterNames[i] +
                    (depth == 1 ? "[]" : "");
        }
        prototypes[entry->caplName] = text + ")";
    }
    return prototypes;
}

std::size_t Indent(const std::string& line) {
    const std::size_t first = line.find_first_not_of(' ');
    return first == std::string::npos ? line.size() : first;
}

class Readme : public ::testing::Test {
protected:
    const std::string text_ = SourceText(kReadme);
    const std::vector<std::string> lines_ = TextLines(text_);
};

TEST_F(Readme, GivesEachFunctionItsPrototypeAndDescription) {
    ASSERT_FALSE(text_.empty()) << kReadme << " not read";
    const std::map<std::string, std::string> expected = TablePrototypes();
    ASSERT_EQ(expected.size(), 5u);
    // A prototype: a line that holds only "<type> CAPL_<name>(...)".
    const std::regex prototype(R"(^ *([a-z]+ CAPL_\w+\([^)]*\)) *$)");
    std::map<std::string, int> shown;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        std::smatch match;
        if (!std::regex_match(lines_[i], match, prototype)) {
            continue;
        }
        const std::string text = match[1].str();
        const std::string name =
            text.substr(text.find(' ') + 1, text.find('(') - text.find(' ') - 1);
        const auto found = expected.find(name);
        ASSERT_NE(found, expected.end())
            << "line " << i + 1 << ": " << name << " is no function of the table";
        EXPECT_EQ(text, found->second) << "line " << i + 1;
        ++shown[name];
        // Its description follows on the next line, indented further.
        ASSERT_LT(i + 1, lines_.size()) << name << " has no description";
        const std::string& next = lines_[i + 1];
        EXPECT_TRUE(Indent(next) > Indent(lines_[i]) && Indent(next) < next.size())
            << "line " << i + 2 << ": no description of " << name << " under its prototype";
    }
    for (const auto& [name, text] : expected) {
        EXPECT_EQ(shown[name], 1) << text << " is shown " << shown[name] << " times";
    }
}

TEST_F(Readme, NamesOnlyTheTableFunctionsWithTheirArguments) {
    ASSERT_FALSE(text_.empty()) << kReadme << " not read";
    const std::map<std::string, int> table = TableFunctions();
    ASSERT_EQ(table.size(), 5u);
    const std::regex name(R"(\bCAPL_\w+)");
    std::set<std::string> named;
    for (auto it = std::sregex_iterator(text_.begin(), text_.end(), name);
         it != std::sregex_iterator(); ++it) {
        named.insert(it->str());
    }
    for (const std::string& n : named) {
        EXPECT_TRUE(n == "CAPL_Tavrel" || table.count(n) == 1)
            << n << " is named in " << kReadme << " but is no function of the table";
    }
    for (const auto& [function, parameters] : table) {
        EXPECT_EQ(named.count(function), 1u) << function << " is never named";
    }
    // README.txt is prose: its apostrophes are no CAPL character literals, so
    // the calls are read from the text as it is.
    const std::vector<CaplCall> calls = CaplCalls(text_);
    ASSERT_FALSE(calls.empty());
    for (const CaplCall& call : calls) {
        const auto found = table.find(call.name);
        ASSERT_NE(found, table.end()) << "line " << call.line << ": " << call.name;
        EXPECT_EQ(call.arguments, found->second)
            << "line " << call.line << ": " << call.name << " with " << call.arguments
            << " arguments; the table gives it " << found->second << " parameters";
    }
}

// Its CAPL asks a block query whether the "parse" was of a .hex file, which
// CAPL_ParseFlashFile answers with a block count.
TEST_F(Readme, TellsAHexFileFromAParse) {
    const std::int32_t hexCode = ResultCodeNamed("kHexFile");
    ASSERT_EQ(hexCode, -100) << "kHexFile not read from flashfile/flashfile.h";
    const std::vector<std::int32_t> told = CodesComparedWithQueries(text_);
    EXPECT_EQ(std::set<std::int32_t>(told.begin(), told.end()), std::set<std::int32_t>{hexCode});
}

TEST_F(Readme, IsAsciiInLinesOfAtMostAHundredCharacters) {
    ASSERT_FALSE(text_.empty()) << kReadme << " not read";
    for (std::size_t i = 0; i < text_.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text_[i]);
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F))
            << "byte 0x" << std::hex << static_cast<int>(c) << std::dec << " at offset " << i
            << ": not printable ASCII";
    }
    const std::vector<std::string> longLines = LongLines(text_, 100);
    EXPECT_TRUE(longLines.empty())
        << longLines.size() << " long lines, the first " << longLines.front();
}

// The reading of the table's types itself.
TEST(ReadmeReading, WritesCaplTypesAndFlagsUnknownOnes) {
    EXPECT_EQ(CaplType('L', 0), "long");
    EXPECT_EQ(CaplType('C', 1), "char");
    EXPECT_EQ(CaplType('C', 0), "");
    EXPECT_EQ(CaplType('D', 0), "");
    const std::map<std::string, std::string> prototypes = TablePrototypes();
    ASSERT_EQ(prototypes.count("CAPL_ParseFlashFile"), 1u);
    EXPECT_EQ(prototypes.at("CAPL_ParseFlashFile"), "long CAPL_ParseFlashFile(char filePath[])");
}

}  // namespace
