// The kinds table of README.md (its --check section), the one reference of
// the kinds, holds exactly the kinds of finding that tools/check/finding_kinds.cpp
// defines, each once, with its severity; every finding that packaging/README.txt
// (the README of the Windows zip) shows is of a kind defined with the severity
// it shows.
#include "tools/check/finding_kinds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "source_text.h"

namespace {

using Kind = std::pair<std::string, std::string>;  // name, severity

std::vector<Kind> Defined() {
    std::vector<Kind> kinds;
    for (std::size_t i = 0; i < tool::kFindingKindCount; ++i) {
        kinds.emplace_back(tool::kFindingKinds[i].name,
                           tool::SeverityName(tool::kFindingKinds[i].severity));
    }
    return kinds;
}

// README.md: the table under the head "| KIND | severity | when |", each row
// "| `name` | severity | ... |", up to the first line that is no table row.
std::vector<Kind> MarkdownRows(std::vector<std::string>& odd) {
    std::istringstream in(SourceText("README.md"));
    std::vector<Kind> rows;
    const std::regex row(R"(^\| *`([^`]*)` *\| *([a-z]+) *\|)");
    bool inTable = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| KIND | severity |", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable || line.rfind("|---", 0) == 0) {
            continue;
        }
        if (line.rfind("|", 0) != 0) {
            break;
        }
        std::smatch match;
        if (std::regex_search(line, match, row)) {
            rows.emplace_back(match[1].str(), match[2].str());
        } else {
            odd.push_back(line);
        }
    }
    return rows;
}

// packaging/README.txt: the findings it shows, "FILE:LINE: SEVERITY: KIND: ...",
// as (KIND, SEVERITY).
std::vector<Kind> ShownFindings() {
    std::istringstream in(SourceText("packaging/README.txt"));
    std::vector<Kind> shown;
    const std::regex finding(R"(^ *[^ :]+:[0-9]+: ([a-z]+): ([a-z0-9-]+): )");
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_search(line, match, finding)) {
            shown.emplace_back(match[2].str(), match[1].str());
        }
    }
    return shown;
}

std::string Describe(const std::vector<Kind>& kinds) {
    std::string text;
    for (const Kind& k : kinds) {
        text += " " + k.first + " (" + k.second + ")";
    }
    return text.empty() ? " none" : text;
}

TEST(FindingKinds, TableNamesEachKindOnceWithASeverity) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < tool::kFindingKindCount; ++i) {
        names.push_back(tool::kFindingKinds[i].name);
        EXPECT_NE(std::string(tool::kFindingKinds[i].meaning), "") << names.back();
    }
    ASSERT_GE(names.size(), 20u);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

TEST(FindingKinds, ReadmeMdHasOneRowForEveryKind) {
    std::vector<Kind> defined = Defined();
    std::sort(defined.begin(), defined.end());
    std::vector<std::string> odd;
    std::vector<Kind> rows = MarkdownRows(odd);
    ASSERT_FALSE(rows.empty()) << "no kinds table in README.md";
    EXPECT_TRUE(odd.empty()) << "rows read as no kind: " << odd.front();
    std::sort(rows.begin(), rows.end());
    std::vector<Kind> missing;
    std::vector<Kind> extra;
    std::set_difference(defined.begin(), defined.end(), rows.begin(), rows.end(),
                        std::back_inserter(missing));
    std::set_difference(rows.begin(), rows.end(), defined.begin(), defined.end(),
                        std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << "no row for" << Describe(missing);
    EXPECT_TRUE(extra.empty()) << "rows that tools/check/finding_kinds.cpp does not define, with "
                                  "another severity, or twice:"
                               << Describe(extra);
    EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end()), rows.end());
}

TEST(FindingKinds, ReadmeTxtShowsDefinedKindsWithTheirSeverity) {
    std::vector<Kind> defined = Defined();
    std::sort(defined.begin(), defined.end());
    const std::vector<Kind> shown = ShownFindings();
    ASSERT_FALSE(shown.empty()) << "packaging/README.txt shows no finding";
    for (const Kind& kind : shown) {
        EXPECT_TRUE(std::binary_search(defined.begin(), defined.end(), kind))
            << "packaging/README.txt shows a finding " << kind.first << " (" << kind.second
            << "), which tools/check/finding_kinds.cpp does not define with that severity";
    }
}

}  // namespace
