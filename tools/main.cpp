// flashblocks: shows what a CAPL script gets from the library for one file.
//
//   flashblocks [--check] [--json] [--hash ALG]... [--no-write] [--html PAGE] [-C DIR] FILE
//   flashblocks diff [--json] [--html PAGE] [--hash ALG]... [--layout] A B
//   flashblocks --version
//
// A first argument "diff" compares two files (tools/diff.h); otherwise:
// exit 0 when the parse succeeded (and, with --check, found nothing), 3 when
// it succeeded and --check found something, 1 with one line on stderr when it
// did not succeed (a .hex file too), 2 for a usage error or an output that is
// an input. The facts are computed once (tools/report.h); the text, JSON and
// page are views of them.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "srecord/srecord.h"
#include "tools/common/format.h"
#include "tools/common/output.h"
#include "tools/common/paths.h"
#include "tools/diff/diff.h"
#include "tools/guard/guard.h"
#include "tools/os/os.h"
#include "tools/report/report.h"
#include "tools/views/page.h"
#include "tools/views/text_json.h"

namespace {

constexpr char kUsage[] =
    "usage: flashblocks [--check] [--json] [--hash ALG]... [--no-write] [--html PAGE] [-C DIR] "
    "FILE";

// What follows the Temp folder in a block file's name, as the help shows it.
const std::string kBlockFileSuffix = std::string(1, tool::kSeparator) + "block<i>.bin";

int Fail(const std::string& line, int code = 1) {
    tool::WriteError(line);
    return code;
}

// flashblocks diff: `argv[0]` is "diff".
int RunDiffCommand(int argc, char** argv) {
    CLI::App app{
        "Compares the data at each address of two S-record files, as CAPL_Tavrel reads "
        "them, and their blocks. Exit 0 when the data are the same, 1 when they "
        "differ, 2 for a usage error or a file that cannot be read whole.",
        "flashblocks diff"};
    app.allow_windows_style_options(false);
    tool::DiffRequest request;
    request.version = TAVREL_VERSION;
    app.add_flag("--json", request.json, "print one JSON object");
    app.add_option("--html", request.html,
                   "also write PAGE, one HTML page that needs no other file: both address maps "
                   "on one scale with the changed ranges marked, and the ranges. PAGE may not be "
                   "A or B; it is written to a temporary file beside it and renamed over it when "
                   "complete")
        ->option_text("PAGE");
    app.add_option("--hash", request.hashNames,
                   "add to each range the crc32 or sha256 of each side's bytes there, and to "
                   "each block as a single run does; may be given more than once")
        ->option_text("ALG")
        ->check(CLI::IsMember({"crc32", "sha256"}))
        ->allow_extra_args(false);
    app.add_flag("--layout", request.layout,
                 "exit 1 also when the data are the same but the blocks are not");
    app.add_option("A", request.a, "the first .s19 file")->required();
    app.add_option("B", request.b, "the second .s19 file")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    return tool::RunDiff(request);
}

int Run(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "diff") == 0) {
        return RunDiffCommand(argc - 1, argv + 1);
    }
    if (argc < 2) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    // Named here, not after argv[0], so that the help reads the same wherever the tool lies.
    CLI::App app{"Parses an S-record file as CAPL_Tavrel does and shows its blocks.",
                 "flashblocks"};
    // A rooted path such as /Flash/app.s19 is a path, not a Windows-style option.
    app.allow_windows_style_options(false);
    bool json = false;
    tool::RunRequest request;
    bool noWrite = false;
    std::string directory;
    std::string html;
    app.set_version_flag("--version", "flashblocks " TAVREL_VERSION, "print the version and exit");
    app.add_flag("--json", json, "print one JSON object");
    app.add_flag("--check", request.check,
                 "after the table, report every line the library read other than its author "
                 "may have meant, as FILE:LINE: SEVERITY: KIND: message (SEVERITY error or "
                 "warning), then how many of each; exit 3 when there is any, warnings "
                 "included");
    app.add_option("--hash", request.hashNames,
                   "add to each block the crc32 (as zlib computes it) or sha256 of its bytes, "
                   "as the parse decoded them; may be given more than once")
        ->option_text("ALG")
        ->check(CLI::IsMember({"crc32", "sha256"}))
        ->allow_extra_args(false);
    app.add_flag("--no-write", noWrite,
                 std::string("parse as the library does but write no block file and take no "
                             "lock (the file column reads -); without it the tool writes ") +
                     kTempDir + kBlockFileSuffix + " from the working folder (or DIR)");
    app.add_option("--html", html,
                   "also write PAGE, one HTML page that needs no other file: a map of the "
                   "address space, the blocks with the summary and hashes, and with --check the "
                   "findings with their lines' text; a relative PAGE is taken from DIR when -C "
                   "is given. PAGE may not be FILE, a .s19 or .hex name, or a file in " +
                       std::string(kTempDir) +
                       "; it is written to a temporary file beside it and renamed over it when "
                       "complete")
        ->option_text("PAGE");
    app.add_option("-C", directory,
                   std::string("run as if started in DIR: the block files go to ") + kTempDir +
                       " from there")
        ->option_text("DIR");
    app.add_option("FILE", request.file,
                   "the .s19 file (a .hex file is accepted by the library but not read: exit 1); "
                   "a relative FILE is taken from DIR when -C is given")
        ->required();
    // "/?" asks for the help, as Windows programs take it.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "/?") == 0) {
            tool::Write(app.help());
            return tool::FinishOutput() == 0 ? 0 : 1;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    // A file opened now would take stdout's place, and the table would land in it.
    if (!tool::StdoutIsOpen()) {
        return Fail(std::string("flashblocks: cannot write to standard output: ") +
                    std::strerror(EBADF));
    }
    if (!directory.empty() && tool::ChangeDirectory(directory.c_str()) != 0) {
        return Fail("flashblocks: cannot change to directory " + tool::NameText(directory) + ": " +
                    std::strerror(errno));
    }
    request.writeBlockFiles = !noWrite;
    request.hashInput = !html.empty();

    // Nothing is opened for writing, and nothing read, before the outputs are
    // known to be no input.
    const tool::FileFacts input = tool::FactsOfPath(request.file);
    const tool::FileFacts out = tool::FactsOfStdout();
    if (input.exists && tool::SameFileAs(out, input.identity)) {
        return Fail("flashblocks: standard output is the input file " +
                        tool::NameText(tool::ResolvedPath(request.file)) +
                        "; nothing was read or written",
                    2);
    }
    if (!html.empty()) {
        bool usage = false;
        const std::string refusal = tool::RefusePage(html, input, usage);
        if (!refusal.empty()) {
            return Fail(std::string("flashblocks: ") +
                            (usage ? "refusing to write the page " : "cannot write the page ") +
                            tool::NameText(tool::ResolvedPath(html)) + ": " + refusal,
                        usage ? 2 : 1);
        }
    }

    tool::Report report;
    report.version = TAVREL_VERSION;
    tool::RunFacts facts;
    tool::RunParse(request, report, facts);
    if (facts.checkIncomplete) {
        return Fail("flashblocks: " + tool::NameText(tool::ResolvedPath(request.file)) +
                    ": out of memory while checking; the findings are incomplete");
    }
    if (report.findings.error != 0) {
        return Fail(std::string("flashblocks: cannot keep the findings in a scratch file: ") +
                    std::strerror(report.findings.error));
    }
    if (facts.hashFailedBlock >= 0) {
        return Fail("flashblocks: " + tool::NameText(tool::ResolvedPath(request.file)) +
                    ": the hash of block " + std::to_string(facts.hashFailedBlock) +
                    " cannot be computed: " + facts.hashFailure);
    }
    // Standard output that is a block file this parse wrote keeps the parse's bytes.
    if (out.exists) {
        for (const auto& [index, identity] : facts.written) {
            if (tool::SameFileAs(out, identity)) {
                char name[kBlockFileNameSize];
                FormatBlockFileName(index, name);
                return Fail("flashblocks: standard output is " + tool::NameText(name) +
                            ", the file of block " + std::to_string(index) +
                            " that this parse wrote; nothing was written to it, so it keeps the "
                            "block's bytes");
            }
        }
    }
    if (!report.error.empty()) {
        tool::WriteError(report.error);
    }

    const bool copied = json ? tool::WriteJson(report) : tool::WriteText(report);
    const int copyError = copied ? 0 : (errno != 0 ? errno : EIO);
    int pageError = 0;
    if (!html.empty()) {
        tool::PageFile page;
        if (!page.Open(html)) {
            pageError = errno != 0 ? errno : EIO;
        } else if ((pageError = tool::WriteHtml(page.Stream(), report)) == 0) {
            pageError = page.Commit();
        }
    }
    if (report.findings.spool != nullptr) {
        std::fclose(report.findings.spool);
    }
    if (pageError != 0) {
        return Fail("flashblocks: cannot write the page " +
                    tool::NameText(tool::ResolvedPath(html)) + ": " + std::strerror(pageError));
    }
    if (copyError != 0) {
        return Fail(std::string("flashblocks: cannot read the findings back from their scratch "
                                "file: ") +
                    std::strerror(copyError));
    }
    if (const int writeError = tool::FinishOutput()) {
        return Fail(std::string("flashblocks: cannot write to standard output: ") +
                    std::strerror(writeError));
    }
    if (report.result < 0 || report.hex) {
        return 1;
    }
    return report.findings.count == 0 ? 0 : 3;
}
}  // namespace

#if defined(_WIN32)
// The command line as Windows holds it, UTF-16, so that any file name reaches
// the tool whatever the ANSI code page; the arguments then go on as UTF-8.
int wmain(int argc, wchar_t** argv) {
    try {
        std::vector<std::string> arguments;
        arguments.reserve(static_cast<std::size_t>(argc));
        for (int i = 0; i < argc; ++i) {
            arguments.push_back(tool::Utf8(argv[i], std::wcslen(argv[i])));
        }
        std::vector<char*> pointers;
        pointers.reserve(arguments.size() + 1);
        for (std::string& argument : arguments) {
            pointers.push_back(&argument[0]);
        }
        pointers.push_back(nullptr);
        return Run(argc, pointers.data());
    } catch (const std::exception& e) {
        tool::WriteError(std::string("flashblocks: ") + e.what());
        // For diff, 1 would read as "the files differ".
        return argc >= 2 && std::wcscmp(argv[1], L"diff") == 0 ? 2 : 1;
    }
}
#else
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        tool::WriteError(std::string("flashblocks: ") + e.what());
        // For diff, 1 would read as "the files differ".
        return argc >= 2 && std::strcmp(argv[1], "diff") == 0 ? 2 : 1;
    }
}
#endif
