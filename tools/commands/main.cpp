// flashblocks: shows what a CAPL script gets from the library for one file,
// and compares two (tools/commands/commands.h holds the table of commands).
// Every failure ends in one line on stderr and an exit status, never a
// signal: what escapes a command is caught here and written without
// allocating, since memory running out is the likeliest such failure. (A
// failure inside the C++ runtime's start-up, before main, is out of reach.)
#include <cstdio>
#include <cwchar>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "tools/commands/commands.h"
#include "tools/os/os.h"

namespace {

int Run(const tool::Command& command, int argc, char** argv) {
    return command.name[0] == '\0' ? command.run(argc, argv) : command.run(argc - 1, argv + 1);
}

// What escaped a command, as one line written without allocating.
int Escaped(const tool::Command& command, const char* what) noexcept {
    std::fflush(stdout);
    std::fputs("flashblocks: ", stderr);
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    return command.statuses.failure;
}

}  // namespace

#if defined(_WIN32)
// The row the UTF-16 command line names, found before anything can fail
// (command words are ASCII).
const tool::Command& CommandOfWide(int argc, wchar_t** argv) noexcept {
    if (argc >= 2) {
        for (const tool::Command& command : tool::kCommands) {
            std::size_t k = 0;
            while (command.name[k] != '\0' && argv[1][k] == static_cast<wchar_t>(command.name[k])) {
                ++k;
            }
            if (k > 0 && command.name[k] == '\0' && argv[1][k] == L'\0') {
                return command;
            }
        }
    }
    return tool::kCommands[0];
}

// The command line as Windows holds it, UTF-16, so that any file name reaches
// the tool whatever the ANSI code page; the arguments then go on as UTF-8.
int wmain(int argc, wchar_t** argv) {
    const tool::Command& command = CommandOfWide(argc, argv);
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
        return Run(command, argc, pointers.data());
    } catch (const std::exception& e) {
        return Escaped(command, e.what());
    } catch (...) {
        return Escaped(command, "an unexpected failure");
    }
}
#else
int main(int argc, char** argv) {
    const tool::Command& command = tool::CommandFor(argc, argv);
    try {
        return Run(command, argc, argv);
    } catch (const std::exception& e) {
        return Escaped(command, e.what());
    } catch (...) {
        return Escaped(command, "an unexpected failure");
    }
}
#endif
