/*
 * Carries a command from its arguments to its flushed output, turning each failure into one line
 * on standard error and a status from the command's row. A command calls ParseArguments, then
 * StartRun, does its work, then WritePage if a page is wanted, and FinishRun last. These steps
 * return -1 to go on, because 0 is a real exit status.
 */
#include "tools/commands/steps.h"

#include <cerrno>
#include <cstring>

#include "tools/common/output.h"
#include "tools/common/paths.h"
#include "tools/guard/guard.h"

namespace tool {

namespace {

// For calls that may fail without setting errno: a plain 0 would read as success to the caller.
int ErrnoOr(int fallback) {
    return errno != 0 ? errno : fallback;
}

int StdoutFailure(const ExitStatuses& statuses, int error) {
    return Fail(
        std::string("flashblocks: cannot write to standard output: ") + std::strerror(error),
        statuses.failure);
}

}  // namespace

int Fail(const std::string& line, int status) {
    WriteError(line);
    return status;
}

void AddJsonOption(CLI::App& app, bool& json) {
    app.add_flag("--json", json, "print one JSON object");
}

void AddHashOption(CLI::App& app, std::vector<std::string>& names, const std::string& help) {
    app.add_option("--hash", names, help)
        ->option_text("ALG")
        ->check(CLI::IsMember({"crc32", "sha256"}))
        ->allow_extra_args(false);
}

void AddHtmlOption(CLI::App& app, std::string& page, const std::string& help) {
    app.add_option("--html", page, help)->option_text("PAGE");
}

int ParseArguments(CLI::App& app, int argc, char** argv, const ExitStatuses& statuses,
                   bool windowsHelp) {
    // A rooted path such as /Flash/app.s19 is a path, not a Windows-style option.
    app.allow_windows_style_options(false);
    // "/?" is looked for by hand because Windows-style options are switched off above, so CLI11
    // would take it for a file name. The scan starts at 1 to skip the program's name.
    for (int i = 1; windowsHelp && i < argc; ++i) {
        if (std::strcmp(argv[i], "/?") == 0) {
            Write(app.help());
            return FinishOutput() == 0 ? 0 : statuses.failure;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports the help and the version as exceptions too; exit prints what is due and
        // gives 0 for those. Its other codes are replaced by the row's refusal.
        return app.exit(e) == 0 ? 0 : statuses.refused;
    }
    return -1;
}

int StartRun(const ExitStatuses& statuses, const std::string& directory,
             const std::vector<std::string>& inputs, const std::string& page) {
    // A file opened now would take stdout's place, and the table would land in it.
    if (!StdoutIsOpen()) {
        return StdoutFailure(statuses, EBADF);
    }
    // The folder changes before the outputs are judged, so that relative inputs and a relative
    // page are resolved from DIR.
    if (!directory.empty() && ChangeDirectory(directory.c_str()) != 0) {
        return Fail("flashblocks: cannot change to directory " + NameText(directory) + ": " +
                        std::strerror(errno),
                    statuses.failure);
    }
    // GuardOutputs sets this to tell a refused output from a check that itself failed; the two
    // have different statuses.
    bool refused = false;
    if (const std::string refusal = GuardOutputs(inputs, page, refused); !refusal.empty()) {
        return Fail(refusal, refused ? statuses.refused : statuses.failure);
    }
    return -1;
}

int WritePage(const ExitStatuses& statuses, const std::string& page,
              const std::function<int(std::FILE*)>& write) {
    PageFile file;
    int error = 0;
    if (!file.Open(page)) {
        error = ErrnoOr(EIO);
    } else if ((error = write(file.Stream())) == 0) {
        error = file.Commit();
    }
    if (error == 0) {
        return -1;
    }
    return Fail("flashblocks: cannot write the page " + NameText(ResolvedPath(page)) + ": " +
                    std::strerror(error),
                statuses.failure);
}

int FinishRun(const ExitStatuses& statuses) {
    if (const int error = FinishOutput()) {
        return StdoutFailure(statuses, error);
    }
    return -1;
}

}  // namespace tool
