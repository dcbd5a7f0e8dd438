// CAPL read as text, for the tests that hold the CAPL sample and the CAPL of
// packaging/README.txt to the library's CAPL table: the calls of CAPL_
// functions with their argument counts, and the table's functions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "capl/capl_table.h"

// The text with comments, string and character literals blanked out (their
// quotes kept), so that only code is searched.
inline std::string CodeOnly(const std::string& text) {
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

struct CaplCall {
    std::string name;
    int arguments;  // -1: the parentheses are not closed
    std::size_t line;
};

// Every call of a CAPL_ function, with its number of arguments (commas at the
// call's own depth, none for "()").
inline std::vector<CaplCall> CaplCalls(const std::string& code) {
    static const std::regex kCall(R"(\b(CAPL_\w+)\s*\()");
    std::vector<CaplCall> calls;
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

// The five functions of the table (walked from caplDllTable4): CAPL name and
// parameter count.
inline std::map<std::string, int> TableFunctions() {
    std::map<std::string, int> functions;
    const CaplFunctionEntry* entry = caplDllTable4;
    for (++entry; entry->caplName[0] != '\0'; ++entry) {
        functions[entry->caplName] = static_cast<int>(entry->parameterCount);
    }
    return functions;
}

// The lines of `text` longer than `limit` characters (a CR before the LF not
// counted), as "line N: M characters".
inline std::vector<std::string> LongLines(const std::string& text, std::size_t limit) {
    std::vector<std::string> lines;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::size_t length = end - start;
        if (length > 0 && text[end - 1] == '\r') {
            --length;
        }
        ++number;
        if (length > limit) {
            lines.push_back("line " + std::to_string(number) + ": " + std::to_string(length) +
                            " characters");
        }
        start = end + 1;
    }
    return lines;
}

// The result codes that `code` compares a block query's answer with
// (CAPL_GetAllByteNumber() == -100, ...): how a script tells a .hex file,
// which CAPL_ParseFlashFile answers with a block count, from a parse.
inline std::vector<std::int32_t> CodesComparedWithQueries(const std::string& code) {
    const std::regex compared(
        R"(\b(CAPL_GetAllByteNumber|CAPL_GetBlockByteNumber|CAPL_GetBlockStartAddress))"
        R"(\s*\([^()]*\)\s*==\s*(-[0-9]+))");
    std::vector<std::int32_t> told;
    for (auto it = std::sregex_iterator(code.begin(), code.end(), compared);
         it != std::sregex_iterator(); ++it) {
        told.push_back(std::stoi((*it)[2].str()));
    }
    return told;
}

// One function, test case or event procedure of a CAPL program: its name
// ("start" for "on start"), its parameter list as written, and where its body
// lies (the offsets of its braces; CodeOnly keeps every offset of the text).
struct CaplDefinition {
    std::string name;
    std::string parameters;
    std::size_t open;
    std::size_t close;
};

// The top-level definitions of `code` (as CodeOnly gives it), in order; the
// includes and variables sections are none.
inline std::vector<CaplDefinition> CaplDefinitions(const std::string& code) {
    static const std::regex kHead(R"((\w+)\s*\(([^()]*)\)\s*$)");
    static const std::regex kEvent(R"(\bon\s+(\w+)\s*$)");
    std::vector<CaplDefinition> functions;
    std::size_t headStart = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (code[i] == ';') {
            headStart = i + 1;
        }
        if (code[i] != '{') {
            continue;
        }
        int depth = 0;
        std::size_t close = i;
        for (; close < code.size(); ++close) {
            depth += code[close] == '{' ? 1 : (code[close] == '}' ? -1 : 0);
            if (depth == 0) {
                break;
            }
        }
        const std::string head = code.substr(headStart, i - headStart);
        std::smatch match;
        if (std::regex_search(head, match, kHead)) {
            functions.push_back({match[1].str(), match[2].str(), i, close});
        } else if (std::regex_search(head, match, kEvent)) {
            functions.push_back({match[1].str(), "", i, close});
        }
        i = close;
        headStart = close + 1;
    }
    return functions;
}

// The offsets in `code` from `from` to `to` at which `name` is called.
inline std::vector<std::size_t> CallsOf(const std::string& code, const std::string& name,
                                        std::size_t from, std::size_t to) {
    const std::regex call(R"(\b)" + name + R"(\s*\()");
    std::vector<std::size_t> at;
    for (auto it = std::sregex_iterator(code.begin() + static_cast<std::ptrdiff_t>(from),
                                        code.begin() + static_cast<std::ptrdiff_t>(to), call);
         it != std::sregex_iterator(); ++it) {
        at.push_back(from + static_cast<std::size_t>(it->position(0)));
    }
    return at;
}
