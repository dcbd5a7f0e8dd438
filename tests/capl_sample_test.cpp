// examples/flash_blocks.can, the CAPL sample of the Windows zip, cannot be
// compiled here. It is read as CAPL text instead: every CAPL_ call must name a
// function of the library's CAPL table (walked from caplDllTable4) with the
// table's number of parameters, it names the DLL that the build makes, it
// tells every result code of CAPL_ParseFlashFile apart and a .hex file from a
// parse, it takes the file to parse from one variable of its variables
// section, it empties the block files it can open before the parse, stops a
// file of no blocks, downloads each block through three empty hooks in the
// order of a flash sequence, runs as a test module, and no line is longer
// than 100 characters.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "capl_text.h"
#include "flashfile/parse_state.h"
#include "source_text.h"

namespace {

class CaplSample : public ::testing::Test {
protected:
    const std::string text_ = SourceText("examples/flash_blocks.can");
    const std::string code_ = CodeOnly(text_);
    const std::vector<CaplDefinition> functions_ = CaplDefinitions(code_);

    // The definition named `name`, or null.
    const CaplDefinition* Defined(const std::string& name) const {
        for (const CaplDefinition& f : functions_) {
            if (f.name == name) {
                return &f;
            }
        }
        return nullptr;
    }

    // The definitions whose bodies call `name`.
    std::vector<const CaplDefinition*> Callers(const std::string& name) const {
        std::vector<const CaplDefinition*> callers;
        for (const CaplDefinition& f : functions_) {
            if (!CallsOf(code_, name, f.open, f.close).empty()) {
                callers.push_back(&f);
            }
        }
        return callers;
    }

    // The one definition whose body calls `name` (a test failure otherwise).
    const CaplDefinition* OneCaller(const std::string& name) const {
        const std::vector<const CaplDefinition*> callers = Callers(name);
        EXPECT_EQ(callers.size(), 1u) << "not one function calls " << name;
        return callers.size() == 1 ? callers.front() : nullptr;
    }

    std::string Body(const CaplDefinition& f, const std::string& of) const {
        return of.substr(f.open, f.close + 1 - f.open);
    }

    // The text between the definition before (or a section) and the body:
    // the comment above the definition and its head.
    std::string CommentAbove(const CaplDefinition& f) const {
        const std::size_t head = code_.rfind('}', f.open - 1);
        const std::size_t from = head == std::string::npos ? 0 : head + 1;
        return text_.substr(from, f.open - from);
    }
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

// #pragma library takes a relative path from the folder of the .can file (the
// vendor's own example keeps its .can in node\ and names
// "..\Exec64\capldll.dll"), and CAPL's X64 tells a 64-bit CANoe: the sample
// names the zip's win64\ and win32\ folders beside it, chosen by #if X64.
TEST_F(CaplSample, NamesTheDllOfEachBitnessFromItsOwnFolder) {
    const std::string dll = std::string(TAVREL_DLL_BASE_NAME) + ".dll";
    const std::regex choice(
        R"re(#if\s+X64\s*\n\s*#pragma\s+library\s*\(\s*"([^"]*)"\s*\)\s*\n)re"
        R"re(\s*#else\s*\n\s*#pragma\s+library\s*\(\s*"([^"]*)"\s*\)\s*\n\s*#endif)re");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text_, match, choice))
        << "no #if X64, #pragma library, #else, #pragma library, #endif";
    EXPECT_EQ(match[1].str(), "win64\\" + dll);
    EXPECT_EQ(match[2].str(), "win32\\" + dll);
    const std::regex pragma(R"(#pragma\s+library)");
    EXPECT_EQ(std::distance(std::sregex_iterator(code_.begin(), code_.end(), pragma),
                            std::sregex_iterator()),
              2)
        << "a #pragma library outside the choice";
    EXPECT_EQ(text_.find("beside the configuration"), std::string::npos)
        << "the DLL is said to go beside the configuration";
}

// CAPL names are not case-sensitive, so a function named like a built-in
// (Stop for stop, which stops the measurement) is the built-in. Every function
// the sample defines but the test module's entry MainTest carries one prefix
// that no built-in has.
TEST_F(CaplSample, DefinesNoFunctionOutsideItsPrefix) {
    ASSERT_GT(functions_.size(), 5u);
    for (const CaplDefinition& f : functions_) {
        if (f.name == "MainTest") {
            continue;
        }
        EXPECT_EQ(f.name.rfind("Tavrel", 0), 0u) << f.name << " lacks the prefix Tavrel";
    }
    EXPECT_NE(Defined("MainTest"), nullptr);
}

// openFileRead and openFileWrite look for a relative name in other folders
// each (the user files, the setFilePath or setWritePath folder, the
// databases', the configuration's), so the sample opens every block file by
// its absolute name, made in one place from one folder, and refuses a folder
// that is not absolute before it touches a file.
TEST_F(CaplSample, OpensTheBlockFilesByAbsolutePathOnly) {
    const std::vector<const CaplDefinition*> named = Callers("snprintf");
    ASSERT_EQ(named.size(), 1u) << "block file names made in more than one place";
    EXPECT_NE(Body(*named.front(), text_).find(R"("%s\\block%d.bin", gBlockFolder)"),
              std::string::npos);
    std::smatch section;
    ASSERT_TRUE(std::regex_search(code_, section, std::regex(R"(\bvariables\s*\{([^}]*)\})")));
    EXPECT_TRUE(std::regex_search(section[1].first, section[1].second,
                                  std::regex(R"(\bchar\s+gBlockFolder\s*\[\s*[0-9]+\s*\]\s*=)")));
    for (const char* open : {"openFileRead", "openFileWrite"}) {
        const std::regex call(std::string(R"(\b)") + open + R"(\s*\(\s*(\w+)\s*,)");
        int calls = 0;
        for (auto it = std::sregex_iterator(code_.begin(), code_.end(), call);
             it != std::sregex_iterator(); ++it, ++calls) {
            EXPECT_EQ((*it)[1].str(), "name") << open << " opens something else";
        }
        EXPECT_GT(calls, 0) << open;
        for (const CaplDefinition* f : Callers(open)) {
            EXPECT_FALSE(CallsOf(code_, named.front()->name, f->open, f->close).empty())
                << f->name << " opens a name it did not make";
        }
    }
    EXPECT_EQ(code_.find("setFilePath"), std::string::npos);
    EXPECT_EQ(code_.find("setWritePath"), std::string::npos);
    const CaplDefinition* empties = OneCaller("openFileWrite");
    const CaplDefinition* checks = Defined("TavrelIsAbsolute");
    ASSERT_TRUE(empties != nullptr && checks != nullptr);
    const CaplDefinition* flow = OneCaller(empties->name);
    ASSERT_NE(flow, nullptr);
    const auto checked = CallsOf(code_, "TavrelIsAbsolute", flow->open, flow->close);
    const auto emptied = CallsOf(code_, empties->name, flow->open, flow->close);
    ASSERT_EQ(checked.size(), 1u);
    ASSERT_EQ(emptied.size(), 1u);
    EXPECT_LT(checked.front(), emptied.front()) << "the folder is not checked first";
    EXPECT_NE(text_.find("absolute path"), std::string::npos);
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

// Before the parse the sample empties every block file CAPL can open, from
// block 0 up to the first missing one and at most as many as the DLL's
// blocks, so that a block file the DLL did not write (another Temp folder
// than CAPL's) reads as 0 bytes, never as an old image of the same lengths.
TEST_F(CaplSample, EmptiesTheBlockFilesItCanOpenBeforeTheParse) {
    const CaplDefinition* empties = OneCaller("openFileWrite");
    const CaplDefinition* parses = OneCaller("CAPL_ParseFlashFile");
    ASSERT_TRUE(empties != nullptr && parses != nullptr);
    const std::string body = Body(*empties, code_);

    // A file is opened for writing only after it opened for reading; the
    // first that does not ends the loop.
    const std::regex readThenWrite(
        R"(openFileRead\s*\([^;]*;\s*if\s*\(\s*(\w+)\s*==\s*0\s*\)\s*\{\s*return\b[^}]*\}\s*)"
        R"(fileClose\s*\(\s*\1\s*\)\s*;\s*\1\s*=\s*openFileWrite\s*\([^;]*;)"
        R"([\s\S]*fileClose\s*\(\s*\1\s*\))");
    EXPECT_TRUE(std::regex_search(body, readThenWrite))
        << "no openFileRead, return when it fails, fileClose, openFileWrite, fileClose";
    std::smatch bound;
    ASSERT_TRUE(std::regex_search(body, bound,
                                  std::regex(R"(\bfor\s*\(\s*(\w+)\s*=\s*0\s*;\s*)"
                                             R"(\1\s*<\s*([0-9]+)\s*;)")))
        << "no loop from block 0";
    EXPECT_EQ(std::stol(bound[2].str()), kMaxBlocks);

    // The names opened are the block files', made where the files are read too.
    const std::vector<const CaplDefinition*> named = Callers("snprintf");
    ASSERT_EQ(named.size(), 1u) << "block file names made in more than one place";
    EXPECT_FALSE(CallsOf(code_, named.front()->name, empties->open, empties->close).empty());
    const CaplDefinition* opens = Defined("TavrelOpenBlockFile");
    ASSERT_NE(opens, nullptr);
    EXPECT_FALSE(CallsOf(code_, named.front()->name, opens->open, opens->close).empty());

    // One function runs both, the emptying first, and stops when it fails.
    const CaplDefinition* flow = nullptr;
    for (const CaplDefinition* f : Callers(empties->name)) {
        flow = CallsOf(code_, parses->name, f->open, f->close).empty() ? flow : f;
    }
    ASSERT_NE(flow, nullptr) << "no function empties the block files and parses";
    const auto emptied = CallsOf(code_, empties->name, flow->open, flow->close);
    const auto parsed = CallsOf(code_, parses->name, flow->open, flow->close);
    ASSERT_EQ(emptied.size(), 1u);
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_LT(emptied.front(), parsed.front());
    EXPECT_TRUE(std::regex_search(Body(*flow, code_),
                                  std::regex(R"(if\s*\(\s*)" + empties->name +
                                             R"(\s*\(\s*\)\s*==\s*0\s*\)\s*\{[^}]*return\s*;)")))
        << "a failure to empty does not stop the download";
}

// A file of no data parses to 0 blocks: nothing to download is no success.
TEST_F(CaplSample, StopsAFileOfNoBlocks) {
    const CaplDefinition* parses = OneCaller("CAPL_ParseFlashFile");
    ASSERT_NE(parses, nullptr);
    const CaplDefinition* flow = OneCaller(parses->name);
    ASSERT_NE(flow, nullptr);
    const std::string code = Body(*flow, code_);
    const std::string text = Body(*flow, text_);
    std::smatch assigned;
    ASSERT_TRUE(std::regex_search(
        code, assigned, std::regex(R"((\w+)\s*=\s*)" + parses->name + R"(\s*\(\s*\)\s*;)")));
    std::smatch branch;
    ASSERT_TRUE(std::regex_search(
        code, branch,
        std::regex(R"(if\s*\(\s*)" + assigned[1].str() + R"(\s*==\s*0\s*\)\s*\{[^}]*\})")))
        << "no branch for 0 blocks";
    const std::string stops = text.substr(static_cast<std::size_t>(branch.position(0)),
                                          static_cast<std::size_t>(branch.length(0)));
    EXPECT_NE(stops.find("\"no data: nothing to download\""), std::string::npos) << stops;
    EXPECT_TRUE(std::regex_search(stops, std::regex(R"(\breturn\s*;)"))) << stops;
    const CaplDefinition* downloads = OneCaller("TavrelSendChunk");
    ASSERT_NE(downloads, nullptr);
    const auto downloaded = CallsOf(code_, downloads->name, flow->open, flow->close);
    ASSERT_FALSE(downloaded.empty());
    EXPECT_LT(flow->open + static_cast<std::size_t>(branch.position(0)), downloaded.front());
}

// The download of a block as a flash sequence sends it: one BlockStart
// (RequestDownload), SendChunk in a loop (TransferData), one BlockEnd
// (RequestTransferExit), each hook marked, empty and its answer checked.
TEST_F(CaplSample, DownloadsEachBlockThroughThreeEmptyHooks) {
    struct Hook {
        const char* name;
        const char* parameters;
    };
    const Hook hooks[] = {{"TavrelBlockStart", "dword start, long length"},
                          {"TavrelSendChunk", "dword address, byte data[], long length"},
                          {"TavrelBlockEnd", "dword start"}};
    const CaplDefinition* downloads = OneCaller("TavrelSendChunk");
    ASSERT_NE(downloads, nullptr);
    std::size_t previous = downloads->open;
    for (const Hook& hook : hooks) {
        SCOPED_TRACE(hook.name);
        const CaplDefinition* f = Defined(hook.name);
        ASSERT_NE(f, nullptr) << "not defined";
        EXPECT_EQ(f->parameters, hook.parameters);
        EXPECT_TRUE(std::regex_match(Body(*f, code_), std::regex(R"(\{\s*return\s+1\s*;\s*\})")))
            << "not an empty hook: " << Body(*f, text_);
        EXPECT_NE(CommentAbove(*f).find("YOUR DOWNLOAD"), std::string::npos) << "not marked";
        EXPECT_EQ(Callers(hook.name).size(), 1u) << "called from more than one function";
        const auto calls = CallsOf(code_, hook.name, downloads->open, downloads->close);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_LT(previous, calls.front()) << "out of order";
        previous = calls.front();
        EXPECT_TRUE(std::regex_search(code_.begin() + static_cast<std::ptrdiff_t>(calls.front()),
                                      code_.begin() + static_cast<std::ptrdiff_t>(downloads->close),
                                      std::regex(R"(^\w+\s*\([^;{]*\)\s*==\s*0\s*\))")))
            << "its answer is not checked";
    }
    // The chunks come in a loop between the two ends.
    const std::string body = Body(*downloads, code_);
    const std::size_t start = body.find("TavrelBlockStart");
    const std::size_t loop = body.find("while", start);
    EXPECT_LT(loop, body.find("TavrelSendChunk", start));

    // How large a chunk is: the comment on the variable says.
    const std::size_t chunk = code_.find("long gChunkSize");
    ASSERT_NE(chunk, std::string::npos);
    const std::size_t from = code_.rfind(';', chunk) + 1;  // the declaration before
    EXPECT_NE(text_.substr(from, chunk - from).find("maxNumberOfBlockLength"), std::string::npos)
        << "the chunk size's comment does not name the ECU's maxNumberOfBlockLength";
}

// The flow waits for the ECU's answers: a test module's, not an event
// procedure of a simulation node.
TEST_F(CaplSample, RunsAsATestModule) {
    ASSERT_NE(Defined("MainTest"), nullptr);
    EXPECT_EQ(Defined("start"), nullptr) << "an \"on start\" is left";
    EXPECT_TRUE(std::regex_search(code_, std::regex(R"(\btestcase\s+\w+\s*\()")));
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
