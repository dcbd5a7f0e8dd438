// examples/flash_blocks.can, the CAPL sample of the Windows zip, cannot be
// compiled here. It is read as CAPL text instead: every CAPL_ call must name a
// function of the library's CAPL table (walked from caplDllTable4) with the
// table's number of parameters, it names the DLL that the build makes, and it
// tells every result code of CAPL_ParseFlashFile apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "capl/capl_table.h"
#include "source_text.h"

namespace {

// The text with comments, string and character literals blanked out (their
// quotes kept), so that only code is searched.
std::string CodeOnly(const std::string& text) {
    std::string code = text;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (code.compare(i, 2, "//") == 0) {
            for (; i < code.size() && code[i] != '\n'; ++i) {
                code[i] = ' ';
            }
        } else if (code.compare(i, 2, "/*") == 0) {
            const std::size_t end = code.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? code.size() : end + 2;
            for (; i < stop; ++i) {
                code[i] = code[i] == '\n' ? '\n' : ' ';
            }
            --i;
        } else if (code[i] == '"' || code[i] == '\'') {
            const char quote = code[i];
            for (++i; i < code.size() && code[i] != quote && code[i] != '\n'; ++i) {
                if (code[i] == '\\' && i + 1 < code.size()) {
                    code[i++] = ' ';
                }
                code[i] = ' ';
            }
        }
    }
    return code;
}

struct Call {
    std::string name;
    int arguments;  // -1: the parentheses are not closed
    std::size_t line;
};

// Every call of a CAPL_ function, with its number of arguments (commas at the
// call's own depth, none for "()").
std::vector<Call> CaplCalls(const std::string& code) {
    static const std::regex kCall(R"(\b(CAPL_\w+)\s*\()");
    std::vector<Call> calls;
    for (auto it = std::sregex_iterator(code.begin(), code.end(), kCall);
         it != std::sregex_iterator(); ++it) {
        const std::size_t open = static_cast<std::size_t>(it->position(0) + it->length(0));
        int depth = 1;
        int commas = 0;
        bool empty = true;
        std::size_t i = open;
        for (; i < code.size() && depth > 0; ++i) {
            const char c = code[i];
            if (c == '(' || c == '[') {
                ++depth;
            } else if (c == ')' || c == ']') {
                --depth;
            } else if (c == ',' && depth == 1) {
                ++commas;
            }
            if (depth > 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                empty = false;
            }
        }
        const std::size_t line =
            1 + static_cast<std::size_t>(std::count(code.begin(), code.begin() + open, '\n'));
        calls.push_back({(*it)[1].str(), depth > 0 ? -1 : (empty ? 0 : commas + 1), line});
    }
    return calls;
}

// The five functions of the table: CAPL name and parameter count.
std::map<std::string, int> TableFunctions() {
    std::map<std::string, int> functions;
    const CaplFunctionEntry* entry = caplDllTable4;
    for (++entry; entry->caplName[0] != '\0'; ++entry) {
        functions[entry->caplName] = static_cast<int>(entry->parameterCount);
    }
    return functions;
}

class CaplSample : public ::testing::Test {
protected:
    const std::string text_ = SourceText("examples/flash_blocks.can");
    const std::string code_ = CodeOnly(text_);
};

TEST_F(CaplSample, EveryCaplCallMatchesTheTable) {
    ASSERT_FALSE(text_.empty()) << "examples/flash_blocks.can not read";
    const std::map<std::string, int> table = TableFunctions();
    ASSERT_EQ(table.size(), 5u);
    const std::vector<Call> calls = CaplCalls(code_);
    ASSERT_FALSE(calls.empty()) << "no CAPL_ call in examples/flash_blocks.can";
    std::set<std::string> called;
    for (const Call& call : calls) {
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

// The reading itself, on a few lines of CAPL.
TEST(CaplSampleReading, CountsArgumentsOutsideCommentsAndStrings) {
    const std::string code = CodeOnly(
        "x = CAPL_GetBlockNum();  // CAPL_ParseFlashFile(a, b)\n"
        "/* CAPL_GetAllByteNumber(1) */ y = CAPL_GetBlockStartAddress(f(i, j));\n"
        "write(\"CAPL_GetBlockByteNumber(1, 2)\", CAPL_ParseFlashFile(p[i]));\n"
        "z = CAPL_GetBlockByteNumber( );\n"
        "w = CAPL_GetBlockByteNumber(a, ')');\n");
    const std::vector<Call> calls = CaplCalls(code);
    ASSERT_EQ(calls.size(), 5u);
    const Call expected[] = {{"CAPL_GetBlockNum", 0, 1},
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
