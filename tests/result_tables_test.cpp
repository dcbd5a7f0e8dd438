// The result-code tables of README.md and packaging/README.txt (the README of
// the Windows zip) hold exactly the codes that flashfile/flashfile.h defines,
// each once, with who returns it: no code missing, none extra; README.txt's
// says for each what to do.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "source_text.h"

namespace {

// "parse" or "query" from a table's "From" column, "" for anything else.
std::string FromColumn(const std::string& text) {
    if (text.find("ParseFlashFile") != std::string::npos) {
        return "parse";
    }
    if (text.find("quer") != std::string::npos) {
        return "query";
    }
    return "";
}

struct Document {
    const char* path;
    // A row: its code in group 1, its "From" column in group 2.
    const char* row;
};

// README.md: "| -100 | `ParseFlashFile` | ...". README.txt, in columns, a
// meaning and what to do after the code and who returns it:
// "  -100  CAPL_ParseFlashFile  the read test failed  check the path" (the
// continuation lines are indented further); a row without what to do is
// read as no row.
const Document kDocuments[] = {
    {"README.md", R"(^\| *(-[0-9]+) *\| *([^|]*[^ |]) *\|)"},
    {"packaging/README.txt", R"(^ {0,4}(-[0-9]+)  +(\S+(?: \S+)?)  +\S(?:.*?\S)?  +\S)"},
};

std::vector<ResultCode> TableRows(const Document& document, std::vector<std::string>& odd) {
    const std::regex row(document.row);
    std::vector<ResultCode> rows;
    std::istringstream in(SourceText(document.path));
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_search(line, match, row)) {
            const std::string from = FromColumn(match[2].str());
            if (from.empty()) {
                odd.push_back(line);
            }
            rows.push_back({"", std::stoi(match[1].str()), from});
        }
    }
    return rows;
}

std::string Describe(const std::vector<ResultCode>& codes) {
    std::string text;
    for (const ResultCode& code : codes) {
        text += " " + std::to_string(code.code) + " (" + code.from + ")";
    }
    return text.empty() ? " none" : text;
}

TEST(ResultTables, FlashfileHeaderDefinesTheCodes) {
    const std::vector<ResultCode> defined = DefinedResultCodes();
    ASSERT_FALSE(defined.empty()) << "no result code read from flashfile/flashfile.h";
    // Both kinds are there, and the codes every caller knows.
    EXPECT_NE(std::find(defined.begin(), defined.end(), ResultCode{"", -100, "parse"}),
              defined.end());
    EXPECT_NE(std::find(defined.begin(), defined.end(), ResultCode{"", -1, "query"}),
              defined.end());
}

TEST(ResultTables, EachDocumentHasOneRowForEveryCode) {
    std::vector<ResultCode> defined = DefinedResultCodes();
    ASSERT_FALSE(defined.empty()) << "no result code read from flashfile/flashfile.h";
    std::sort(defined.begin(), defined.end());
    for (const Document& document : kDocuments) {
        SCOPED_TRACE(document.path);
        std::vector<std::string> odd;
        std::vector<ResultCode> rows = TableRows(document, odd);
        ASSERT_FALSE(rows.empty()) << "no result-code table in " << document.path;
        EXPECT_TRUE(odd.empty()) << "rows that name neither ParseFlashFile nor the queries: "
                                 << odd.front();
        std::sort(rows.begin(), rows.end());
        std::vector<ResultCode> missing;
        std::vector<ResultCode> extra;
        std::set_difference(defined.begin(), defined.end(), rows.begin(), rows.end(),
                            std::back_inserter(missing));
        std::set_difference(rows.begin(), rows.end(), defined.begin(), defined.end(),
                            std::back_inserter(extra));
        EXPECT_TRUE(missing.empty()) << "no row for" << Describe(missing);
        EXPECT_TRUE(extra.empty()) << "rows that flashfile.h does not define, or a second "
                                      "table:"
                                   << Describe(extra);
    }
}

}  // namespace
