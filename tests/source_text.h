// The project's own files read as text, for the tests that hold the manuals and
// the CAPL sample to the code: the source tree is TAVREL_SOURCE_DIR.
#pragma once

#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// The lines of a text, without their line ends (LF or CR LF).
inline std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// The code of the result named `name` in flashfile/flashfile.h (kHexFile, ...),
// or 0 when it is not defined there.
inline std::int32_t ResultCodeNamed(const std::string& name);

inline std::string SourceText(const std::string& relativePath) {
    std::ifstream in(std::string(TAVREL_SOURCE_DIR) + "/" + relativePath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One result code as flashfile/flashfile.h defines it: who returns it is told
// by the comment on its line ("parse:" or "query:").
struct ResultCode {
    std::string name;
    std::int32_t code;
    std::string from;  // "parse" or "query"

    bool operator<(const ResultCode& other) const {
        return code != other.code ? code < other.code : from < other.from;
    }
    bool operator==(const ResultCode& other) const {
        return code == other.code && from == other.from;
    }
};

// Every `result::k...` constant of flashfile/flashfile.h, in its order.
inline std::vector<ResultCode> DefinedResultCodes() {
    static const std::regex kConstant(
        R"(inline constexpr std::int32_t (k\w+) = (-[0-9]+); *// (parse|query):)");
    std::vector<ResultCode> codes;
    const std::string header = SourceText("flashfile/flashfile.h");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), kConstant);
         it != std::sregex_iterator(); ++it) {
        codes.push_back({(*it)[1].str(), std::stoi((*it)[2].str()), (*it)[3].str()});
    }
    return codes;
}

inline std::int32_t ResultCodeNamed(const std::string& name) {
    for (const ResultCode& code : DefinedResultCodes()) {
        if (code.name == name) {
            return code.code;
        }
    }
    return 0;
}
