// The tool's commands, in one table (kCommands): the single run, which takes
// no command word, and diff; a new command is a row and a file here. A
// command gets the arguments from its own name on (argv[0] is "flashblocks"
// or "diff") and gives the exit status; what the statuses mean is each row's.
#pragma once

#include <cstddef>

namespace tool {

// The statuses a command ends with besides 0, its clean result.
struct ExitStatuses {
    int failure;  // a file that cannot be read, an output that fails, memory run out
    int refused;  // a usage error, or an output that is an input
    int found;    // the command found what it looks for (findings, data that differ)
};

struct Command {
    const char* name;  // the word after flashblocks, "" for the single run
    int (*run)(int argc, char** argv);
    ExitStatuses statuses;
    const char* summary;  // for the help: what it does, then its exit statuses
};

// The single run (flashblocks [options] FILE).
int RunSingle(int argc, char** argv);
// flashblocks diff [options] A B.
int RunDiffCommand(int argc, char** argv);

inline constexpr Command kCommands[] = {
    {"",
     RunSingle,
     {1, 2, 3},
     "flashblocks [options] FILE: shows the blocks of FILE as CAPL_Tavrel reads them. "
     "Exit 0 when the parse succeeded (and --check found nothing), 3 when it succeeded and "
     "--check found something, 1 when it did not succeed (a .hex file too) or an output "
     "failed, 2 for a usage error or an output that is an input."},
    {"diff",
     RunDiffCommand,
     {2, 2, 1},
     "flashblocks diff [options] A B: compares the data at each address of two files and "
     "their blocks (flashblocks diff --help for its options). Exit 0 when the data are the "
     "same, 1 when they differ, 2 for a usage error or a file that cannot be read whole."},
};

// The row that argv names: the one whose word is argv[1], else the single
// run. `Char` is char, or wchar_t for the UTF-16 command line of Windows,
// matched before anything can fail (command words are ASCII).
template <typename Char>
const Command& CommandFor(int argc, const Char* const* argv) noexcept {
    for (const Command& command : kCommands) {
        std::size_t k = 0;
        while (argc >= 2 && command.name[k] != '\0' &&
               argv[1][k] == static_cast<Char>(command.name[k])) {
            ++k;
        }
        if (k > 0 && command.name[k] == '\0' && argv[1][k] == Char{0}) {
            return command;
        }
    }
    return kCommands[0];
}

}  // namespace tool
