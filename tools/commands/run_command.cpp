// The single run: flashblocks [options] FILE parses FILE as the library does
// and shows its blocks; the facts are computed once (tools/report/report.h),
// and the text, JSON and page are views of them.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "srecord/block_file.h"
#include "srecord/srecord.h"
#include "tools/commands/commands.h"
#include "tools/commands/steps.h"
#include "tools/common/format.h"
#include "tools/common/output.h"
#include "tools/common/paths.h"
#include "tools/report/report.h"
#include "tools/views/page.h"
#include "tools/views/text_json.h"

namespace tool {
namespace {

// Row 0 of the command table belongs to the single run, and its statuses serve every exit below.
// The help texts further down spell out exit 1 and exit 3 as plain text, so they have to be kept
// in step with that row.
constexpr ExitStatuses kStatuses = kCommands[0].statuses;

constexpr char kUsage[] =
    "usage: flashblocks [--check] [--json] [--hash ALG]... [--no-write] [--html PAGE] [-C DIR] "
    "FILE";

// A failure's line, and its status.
int Failure(const std::string& line) {
    return Fail(line, kStatuses.failure);
}

// What the single run is asked, from its arguments.
struct RunArguments {
    RunRequest request;
    bool json = false;
    bool noWrite = false;
    // Both strings stay empty when their option is absent, and RunSingle and its steps take empty
    // as "not asked for".
    std::string directory;
    std::string html;
};

// Reads the arguments into `arguments`: -1 to go on, else the exit status
// (the help, the version, a usage error).
int ReadArguments(int argc, char** argv, RunArguments& arguments) {
    // A bare call gets the short usage line on standard error, before CLI11 could complain of the
    // missing FILE.
    if (argc < 2) {
        return Fail(kUsage, kStatuses.refused);
    }
    // Named here, not after argv[0], so that the help reads the same wherever the tool lies.
    CLI::App app{"Parses an S-record file as CAPL_Tavrel does and shows its blocks.",
                 "flashblocks"};
    // CLI11 keeps references to these fields and fills them when ParseArguments runs at the end,
    // so no value may be read while the options are still being declared.
    RunRequest& request = arguments.request;
    // Every command, with its exit statuses, from the table.
    std::string commands = "Commands:";
    for (const Command& command : kCommands) {
        commands += std::string("\n") + command.summary;
    }
    app.footer(commands);
    app.set_version_flag("--version", "flashblocks " TAVREL_VERSION, "print the version and exit");
    AddJsonOption(app, arguments.json);
    app.add_flag("--check", request.check,
                 "after the table, report every line the library read other than its author "
                 "may have meant, as FILE:LINE: SEVERITY: KIND: message (SEVERITY error or "
                 "warning), then how many of each; exit 3 when there is any, warnings "
                 "included");
    AddHashOption(app, request.hashNames,
                  "add to each block the crc32 (as zlib computes it) or sha256 of its bytes, "
                  "as the parse decoded them; may be given more than once");
    const std::string blockFiles = std::string(1, kSeparator) + "block<i>.bin";
    app.add_flag("--no-write", arguments.noWrite,
                 std::string("parse as the library does but write no block file and take no "
                             "lock (the file column reads -); without it the tool writes ") +
                     kTempDir + blockFiles + " from the working folder (or DIR)");
    AddHtmlOption(app, arguments.html,
                  "also write PAGE, one HTML page that needs no other file: a map of the "
                  "address space, the blocks with the summary and hashes, and with --check the "
                  "findings with their lines' text; a relative PAGE is taken from DIR when -C "
                  "is given. PAGE may not be FILE, a .s19 or .hex name, or a file the parse "
                  "writes (" +
                      std::string(kTempDir) + blockFiles + ", " + kTempDir + kSeparator +
                      kLockFileName +
                      "); it is written to a temporary file beside it and renamed over it when "
                      "complete");
    app.add_option("-C", arguments.directory,
                   std::string("run as if started in DIR: the block files go to ") + kTempDir +
                       " from there")
        ->option_text("DIR");
    app.add_option("FILE", request.file,
                   "the .s19 file (a .hex file is accepted by the library but not read: exit 1); "
                   "a relative FILE is taken from DIR when -C is given")
        ->required();
    return ParseArguments(app, argc, argv, kStatuses, true);
}
}  // namespace

// The steps it calls return -1 to go on, so each `status >= 0` test ends the run, also with 0
// after the help. The order matters: StartRun changes to DIR and judges the outputs before
// RunParse opens anything, and the views are written from the one finished report.
int RunSingle(int argc, char** argv) {
    RunArguments arguments;
    if (const int status = ReadArguments(argc, argv, arguments); status >= 0) {
        return status;
    }
    RunRequest& request = arguments.request;
    const std::string& html = arguments.html;
    // Nothing is opened for writing, and nothing read, before the outputs
    // are known to be no input.
    if (const int status = StartRun(kStatuses, arguments.directory, {request.file}, html);
        status >= 0) {
        return status;
    }
    request.writeBlockFiles = !arguments.noWrite;
    // The input's hash and the lines' text are requested for the page alone; a run without --html
    // does not ask for them.
    request.hashInput = !html.empty();
    request.lineTexts = !html.empty();

    Report report;
    report.version = TAVREL_VERSION;
    RunFacts facts;
    RunParse(request, report, facts);
    // This check and the two after it return before a view is written, so incomplete findings or a
    // missing hash do not reach standard output or the page.
    if (facts.checkIncomplete) {
        return Failure("flashblocks: " + NameText(ResolvedPath(request.file)) +
                       ": out of memory while checking; the findings are incomplete");
    }
    if (report.findings.error != 0) {
        return Failure(std::string("flashblocks: cannot keep the findings in a scratch file: ") +
                       std::strerror(report.findings.error));
    }
    // Block 0 is a valid index, so a negative number stands for "no hash failed".
    if (facts.hashFailedBlock >= 0) {
        return Failure("flashblocks: " + NameText(ResolvedPath(request.file)) +
                       ": the hash of block " + std::to_string(facts.hashFailedBlock) +
                       " cannot be computed: " + facts.hashFailure);
    }
    // An error in the report does not end the run: its line goes to standard error, the views
    // still follow, and report.result decides the status further down.
    if (!report.error.empty()) {
        WriteError(report.error);
    }

    const bool copied = arguments.json ? WriteJson(report) : WriteText(report);
    // errno is taken at once because writing the page can change it. EIO replaces a 0, since a
    // copyError of 0 means that the copy succeeded.
    const int copyError = copied ? 0 : (errno != 0 ? errno : EIO);
    // The page is attempted even when the copy to standard output failed. If both fail, the page's
    // line and status are the ones given, and the copy's error goes unreported.
    if (!html.empty()) {
        const auto write = [&](std::FILE* page) { return WriteHtml(page, report); };
        if (const int status = WritePage(kStatuses, html, write); status >= 0) {
            return status;
        }
    }
    if (copyError != 0) {
        return Failure(std::string("flashblocks: cannot read the findings back from their scratch "
                                   "file: ") +
                       std::strerror(copyError));
    }
    // Output is flushed before the result is judged, so a table that could not be written outranks
    // any findings.
    if (const int status = FinishRun(kStatuses); status >= 0) {
        return status;
    }
    // A failed parse or a .hex file outranks findings: a result of -1 with 4 findings gives the
    // failure status, a result of 0 with the same 4 gives `found`, and a result of 0 with none
    // gives 0.
    if (report.result < 0 || report.hex) {
        return kStatuses.failure;
    }
    return report.findings.count == 0 ? 0 : kStatuses.found;
}

}  // namespace tool
