// The tool's entry (tools/commands/commands.h holds the table of commands).
// Every failure ends in one line on stderr and an exit status, never a
// signal: what escapes a command is caught here and written without
// allocating, since memory running out is the likeliest such failure. (A
// failure inside the C++ runtime's start-up, before main, is out of reach.)
#include "tools/commands/entry.h"

#include <cstdio>
#include <cwchar>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "tools/commands/commands.h"
#include "tools/common/output.h"
#include "tools/os/os.h"

namespace tool {

namespace {

// What escaped a command, as one line written without allocating.
int Escaped(const Command& command, const char* what) noexcept {
    std::fflush(stdout);
    if (ErrorsMuted()) {
        return command.statuses.failure;
    }
    std::fputs("flashblocks: ", stderr);
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    return command.statuses.failure;
}

// Runs `command` on the arguments `arguments` makes (argv as UTF-8); what
// escapes it is its failure status and a line.
template <typename Arguments>
int Run(const Command& command, Arguments arguments) noexcept {
    HoldBackSignals();
    try {
        int argc = 0;
        char** argv = arguments(argc);
        return command.name[0] == '\0' ? command.run(argc, argv) : command.run(argc - 1, argv + 1);
    } catch (const std::bad_alloc&) {
        return Escaped(command, "out of memory");
    } catch (const std::exception& e) {
        return Escaped(command, e.what());
    } catch (...) {
        return Escaped(command, "an unexpected failure");
    }
}

}  // namespace

#if defined(_WIN32)
int MainWide(int argc, wchar_t** argv) noexcept {
    std::vector<std::string> arguments;
    std::vector<char*> pointers;
    return Run(CommandFor(argc, argv), [&](int& count) {
        arguments.reserve(static_cast<std::size_t>(argc));
        for (int i = 0; i < argc; ++i) {
            arguments.push_back(Utf8(argv[i], std::wcslen(argv[i])));
        }
        pointers.reserve(arguments.size() + 1);
        for (std::string& argument : arguments) {
            pointers.push_back(&argument[0]);
        }
        pointers.push_back(nullptr);
        count = argc;
        return pointers.data();
    });
}
#else
int Main(int argc, char** argv) noexcept {
    return Run(CommandFor(argc, argv), [&](int& count) {
        count = argc;
        return argv;
    });
}
#endif

}  // namespace tool
