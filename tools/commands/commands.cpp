/*
 * Picks the table row whose word equals the first argument, else the single run's, and writes a
 * failure's line before handing its status back.
 */
#include "tools/commands/commands.h"

#include <cstring>

#include "tools/common/output.h"

namespace tool {

const Command& CommandFor(int argc, const char* const* argv) noexcept {
    if (argc >= 2) {
        for (const Command& command : kCommands) {
            if (command.name[0] != '\0' && std::strcmp(argv[1], command.name) == 0) {
                return command;
            }
        }
    }
    return kCommands[0];
}

int Fail(const std::string& line, int status) {
    WriteError(line);
    return status;
}

}  // namespace tool
