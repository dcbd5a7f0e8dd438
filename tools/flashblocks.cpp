// flashblocks: shows what a CAPL script gets from the library for one file.
//
//   flashblocks [--check] [--json] [-C DIR] FILE
//   flashblocks --version
//
// Exit 0 when the parse succeeded (and, with --check, found nothing), 3 when
// it succeeded and --check found something, 1 with one line on stderr when it
// did not succeed, 2 for a usage error.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "flashfile/flashfile.h"
#include "flashfile/observed_parse.h"
#include "srecord/srecord.h"
#include "tools/change_directory.h"
#include "tools/findings.h"

namespace {

constexpr char kUsage[] = "usage: flashblocks [--check] [--json] [-C DIR] FILE";

std::string DescribeResult(std::int32_t code) {
    switch (code) {
        case result::kNotReadable:
            return "nothing readable exists at this path";
        case result::kNoExtension:
            return "the path holds no \".\", so it has no extension";
        case result::kRefusedExtension:
            return "the extension is neither .s19 nor .hex";
        case result::kCannotRead:
            return "the file cannot be opened or read (a directory, a device or FIFO, a locked "
                   "file, a read error, or it got shorter while it was read)";
        case result::kBlockFileFailed:
            return std::string("a block file in ") + kTempDir +
                   " could not be created or written (or is no regular file, or is the input "
                   "itself), so bytes are missing";
        case result::kTooManyBlocks:
            return "the file holds more than 1024 blocks; only the first 1024 were extracted";
        case result::kInternalError:
            return "the parse was stopped by an internal error (out of memory?)";
        default:
            return "the parse failed";
    }
}

std::string BlockPath(std::int32_t index) {
    char name[kBlockFileNameSize];
    FormatBlockFileName(index, name);
    return name;
}

void PrintText(std::int32_t blocks, std::int32_t totalBytes) {
    std::printf("%5s  %-10s  %10s  %s\n", "block", "start", "bytes", "file");
    for (std::int32_t i = 0; i < blocks; ++i) {
        std::printf("%5d  0x%08" PRIX64 "  %10" PRId32 "  %s\n", static_cast<int>(i),
                    GetBlockStartAddress(i), GetBlockByteNumber(i), BlockPath(i).c_str());
    }
    std::printf("total: %d block%s, %" PRId32 " bytes\n", static_cast<int>(blocks),
                blocks == 1 ? "" : "s", totalBytes);
}

// One line a finding, as compilers write theirs.
void PrintFindings(const std::string& file, const std::vector<Finding>& findings) {
    for (const Finding& f : findings) {
        std::printf("%s:%llu: %s: %s\n", file.c_str(), static_cast<unsigned long long>(f.line),
                    f.kind, f.message.c_str());
    }
}

nlohmann::json FindingsJson(const std::vector<Finding>& findings) {
    nlohmann::json out = nlohmann::json::array();
    for (const Finding& f : findings) {
        out.push_back({{"line", f.line}, {"kind", f.kind}, {"message", f.message}});
    }
    return out;
}

// A path need not be UTF-8 (CAPL paths are in the ANSI code page): replace what isn't.
void PrintJson(const nlohmann::json& out) {
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

nlohmann::json BlocksJson(const std::string& file, std::int32_t parseResult, std::int32_t blocks,
                          std::int32_t totalBytes) {
    nlohmann::json out;
    out["file"] = file;
    out["result"] = parseResult;
    out["blocks"] = nlohmann::json::array();
    for (std::int32_t i = 0; i < blocks; ++i) {
        out["blocks"].push_back({{"index", i},
                                 {"start", GetBlockStartAddress(i)},
                                 {"bytes", GetBlockByteNumber(i)},
                                 {"path", BlockPath(i)}});
    }
    out["totalBytes"] = totalBytes;
    return out;
}

int Run(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << kUsage << '\n';
        return 2;
    }
    // Named here, not after argv[0], so that the help reads the same wherever the tool lies.
    CLI::App app{"Parses an S-record file as CAPL_Tavrel does and shows its blocks.",
                 "flashblocks"};
    bool json = false;
    bool check = false;
    std::string directory;
    std::string file;
    app.set_version_flag("--version", "flashblocks " TAVREL_VERSION, "print the version and exit");
    app.add_flag("--json", json, "print one JSON object");
    app.add_flag("--check", check,
                 "after the table, report every line the library read other than its author "
                 "may have meant, as FILE:LINE: KIND: message (exit 3 when there is any)");
    app.add_option("-C", directory,
                   std::string("run as if started in DIR: the block files go to ") + kTempDir +
                       " from there")
        ->option_text("DIR");
    app.add_option("FILE", file,
                   "the .s19 file (a .hex file is accepted but not read); a relative FILE is "
                   "taken from DIR when -C is given")
        ->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    if (!directory.empty() && tool::ChangeDirectory(directory.c_str()) != 0) {
        std::cerr << "flashblocks: cannot change to directory " << directory << ": "
                  << std::strerror(errno) << '\n';
        return 1;
    }

    // With --check the library shows the tool every line as it takes it.
    FindingLog log;
    const LineObserver observer = ObserveInto(log);
    const std::int32_t parseResult =
        check ? ParseFlashFileObserved(file.c_str(), &observer) : ParseFlashFile(file.c_str());
    const std::vector<Finding> findings = check ? FinishFindings(log) : std::vector<Finding>{};
    if (log.incomplete) {
        std::cerr << "flashblocks: out of memory while collecting findings; the list is "
                     "incomplete\n";
    }
    if (parseResult < 0) {
        std::cerr << "flashblocks: " << file << ": " << DescribeResult(parseResult) << " (result "
                  << parseResult << ")\n";
        // What was read until then may tell why.
        if (!findings.empty() && json) {
            PrintJson(
                {{"file", file}, {"result", parseResult}, {"findings", FindingsJson(findings)}});
        } else if (!findings.empty()) {
            PrintFindings(file, findings);
        }
        return 1;
    }
    // After a .hex file the block queries answer -100: there are no blocks to list.
    const std::int32_t totalBytes = GetAllByteNumber();
    const std::int32_t blocks = totalBytes == result::kHexFile ? 0 : GetBlockNum();
    if (json) {
        nlohmann::json out = BlocksJson(file, parseResult, blocks, totalBytes);
        if (check) {
            out["findings"] = FindingsJson(findings);
        }
        PrintJson(out);
    } else {
        if (totalBytes == result::kHexFile) {
            std::printf("%s: accepted as a .hex file; no block data is read from it\n",
                        file.c_str());
        } else {
            PrintText(blocks, totalBytes);
        }
        PrintFindings(file, findings);
    }
    return findings.empty() ? 0 : 3;
}
}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "flashblocks: " << e.what() << '\n';
        return 1;
    }
}
