// examples/flash_blocks.can, the CAPL sample of the Windows zip, cannot be
// compiled here. It is read as CAPL text instead: every CAPL_ call must name a
// function of the library's CAPL table (walked from caplDllTable4) with the
// table's number of parameters, it names the DLL that the build makes, it
// tells every result code of CAPL_ParseFlashFile apart and a .hex file from a
// parse, it takes the file to parse from one variable of its variables
// section, and no line is longer than 100 characters.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "capl_text.h"
#include "source_text.h"

namespace {

class CaplSample : public ::testing::Test {
protected:
    const std::string text_ = SourceText("examples/flash_blocks.can");
    const std::string code_ = CodeOnly(text_);
};

TEST_F(CaplSample, EveryCaplCallMatchesTheTable) {
    ASSERT_FALSE(text_.empty()) << "examples/flash_blocks.can not read";
    const std::map<std::string, int> table = TableFunctions();
    ASSERT_EQ(table.size(), 5u);
    const std::vector<CaplCall> calls = CaplCalls(code_);
    ASSERT_FALSE(calls.empty()) << "no CAPL_ call in examples/flash_blocks.can";
    std::set<std::string> called;
    for (const CaplCall& call : calls) {
        const auto found = table.find(call.name);
        ASSERT_NE(found, table.end())
            << "line " << call.line << ": " << call.name << " is no function of the table";
        EXPECT_EQ(call.arguments, found->second)
            << "line " << call.line << ": " << call.name << " called with " << call.arguments
            << " arguments; the table gives it " << found->second << " parameters";
        called.insert(call.name);
    }
    // The sample shows all five.
    for (const auto& [name, parameters] : table) {
        EXPECT_EQ(called.count(name), 1u) << name << " is never called";
    }
}

TEST_F(CaplSample, NamesTheDllTheBuildMakes) {
    const std::regex pragma(R"re(#pragma\s+library\s*\(\s*"([^"]*)"\s*\))re");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text_, match, pragma)) << "no #pragma library";
    EXPECT_EQ(match[1].str(), std::string(TAVREL_DLL_BASE_NAME) + ".dll");
}

TEST_F(CaplSample, TellsEveryParseResultApart) {
    const std::vector<ResultCode> codes = DefinedResultCodes();
    std::set<std::int32_t> parseCodes;
    for (const ResultCode& code : codes) {
        if (code.from == "parse") {
            parseCodes.insert(code.code);
        }
    }
    ASSERT_FALSE(parseCodes.empty()) << "no parse result code read from flashfile/flashfile.h";
    const std::regex compared(R"(result\s*==\s*(-[0-9]+))");
    std::multiset<std::int32_t> told;
    for (auto it = std::sregex_iterator(code_.begin(), code_.end(), compared);
         it != std::sregex_iterator(); ++it) {
        told.insert(std::stoi((*it)[1].str()));
    }
    for (const std::int32_t code : parseCodes) {
        EXPECT_EQ(told.count(code), 1u) << "result == " << code << " is not tested once";
    }
    for (const std::int32_t code : told) {
        EXPECT_EQ(parseCodes.count(code), 1u) << code << " is no result of ParseFlashFile";
    }
}

// A .hex file is accepted but not read, and CAPL_ParseFlashFile then returns
// a block count: the sample must ask a block query whether it answers the
// code of a .hex file.
TEST_F(CaplSample, TellsAHexFileFromAParse) {
    const std::int32_t hexCode = ResultCodeNamed("kHexFile");
    ASSERT_EQ(hexCode, -100) << "kHexFile not read from flashfile/flashfile.h";
    const std::vector<std::int32_t> told = CodesComparedWithQueries(code_);
    ASSERT_EQ(told.size(), 1u) << "no block query compared with a code, or more than one";
    EXPECT_EQ(told.front(), hexCode);
}

// The file to parse is set in one place: a char array of the variables
// section with its initial path, the one argument of the one parse.
TEST_F(CaplSample, ParsesTheFileOfOneVariable) {
    std::vector<std::string> arguments;
    const std::regex parse(R"(\bCAPL_ParseFlashFile\s*\(\s*([^()]*?)\s*\))");
    for (auto it = std::sregex_iterator(code_.begin(), code_.end(), parse);
         it != std::sregex_iterator(); ++it) {
        arguments.push_back((*it)[1].str());
    }
    ASSERT_EQ(arguments.size(), 1u) << "CAPL_ParseFlashFile is called more than once, or never";
    ASSERT_TRUE(std::regex_match(arguments.front(), std::regex(R"([A-Za-z_]\w*)")))
        << "the file to parse is no variable: " << arguments.front();
    std::smatch section;
    ASSERT_TRUE(std::regex_search(code_, section, std::regex(R"(\bvariables\s*\{([^}]*)\})")))
        << "no variables section";
    const std::regex declared(R"(\bchar\s+)" + arguments.front() +
                              R"(\s*\[\s*[0-9]+\s*\]\s*=\s*")");
    EXPECT_TRUE(std::regex_search(section[1].first, section[1].second, declared))
        << arguments.front() << " is not declared in the variables section as a char array "
        << "with the path to parse";
}

TEST_F(CaplSample, NoLineIsLongerThanAHundredCharacters) {
    ASSERT_FALSE(text_.empty());
    const std::vector<std::string> longLines = LongLines(text_, 100);
    EXPECT_TRUE(longLines.empty())
        << longLines.size() << " long lines, the first " << longLines.front();
}

// The reading itself, on a few lines of CAPL.
TEST(CaplSampleReading, CountsArgumentsOutsideCommentsAndStrings) {
    const std::string code = CodeOnly(
        "x = CAPL_GetBlockNum();  // CAPL_ParseFlashFile(a, b)\n"
        "/* CAPL_GetAllByteNumber(1) */ y = CAPL_GetBlockStartAddress(f(i, j));\n"
        "write(\"CAPL_GetBlockByteNumber(1, 2)\", CAPL_ParseFlashFile(p[i]));\n"
        "z = CAPL_GetBlockByteNumber( );\n"
        "w = CAPL_GetBlockByteNumber(a, ')');\n");
    const std::vector<CaplCall> calls = CaplCalls(code);
    ASSERT_EQ(calls.size(), 5u);
    const CaplCall expected[] = {{"CAPL_GetBlockNum", 0, 1},
                                 {"CAPL_GetBlockStartAddress", 1, 2},
                                 {"CAPL_ParseFlashFile", 1, 3},
                                 {"CAPL_GetBlockByteNumber", 0, 4},
                                 {"CAPL_GetBlockByteNumber", 2, 5}};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].name, expected[i].name) << i;
        EXPECT_EQ(calls[i].arguments, expected[i].arguments) << expected[i].name;
        EXPECT_EQ(calls[i].line, expected[i].line) << expected[i].name;
    }
}

}  // namespace
