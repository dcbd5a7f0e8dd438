// The steps every command takes, in one place: its common options, reading
// its arguments, judging the outputs before anything is read or written,
// writing the page and finishing standard output. Each step that fails
// writes its line (Fail, the one error writer of the commands) and gives the
// status the command's row of the table names for it.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tools/commands/commands.h"

namespace tool {

// `line` on standard error (through the console's wide call on Windows), and
// `status` back.
int Fail(const std::string& line, int status);

// The options that more than one command takes; each command gives its help.
void AddJsonOption(CLI::App& app, bool& json);
void AddHashOption(CLI::App& app, std::vector<std::string>& names, const std::string& help);
void AddHtmlOption(CLI::App& app, std::string& page, const std::string& help);

// Parses the arguments into what `app` declares: -1 to go on, else the exit
// status (0 after the help or the version, the row's refusal for a usage
// error). With `windowsHelp`, "/?" anywhere asks for the help, as Windows
// programs take it.
int ParseArguments(CLI::App& app, int argc, char** argv, const ExitStatuses& statuses,
                   bool windowsHelp);

// Before anything is read or written: standard output must be open, the
// working folder becomes `directory` (-C, when not ""), and no output (stdout,
// stderr, `page` when not "") may be one of `inputs` or a file of the parse.
// -1 to go on, else the exit status.
int StartRun(const ExitStatuses& statuses, const std::string& directory,
             const std::vector<std::string>& inputs, const std::string& page);

// Writes the page `page` whole or not at all with `write` (0, or the errno of
// what failed): -1 when it is written, else the exit status.
int WritePage(const ExitStatuses& statuses, const std::string& page,
              const std::function<int(std::FILE*)>& write);

// Flushes standard output: -1 when everything reached it, else the exit
// status.
int FinishRun(const ExitStatuses& statuses);

}  // namespace tool
