// Runs flashblocks through the shell from a test's work folder; its output
// goes to files beside the folder, in the scratch folder the test owns. The
// same tests run the Linux tool and, under Wine, flashblocks.exe
// (scripts/test.d/25-windows-tool).
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

inline std::string Slurp(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program under test: the tool built beside the tests, or the one that
// FLASHBLOCKS_PROGRAM names (flashblocks.exe, for one).
inline std::string ToolProgram() {
    const char* program = std::getenv("FLASHBLOCKS_PROGRAM");
    return program != nullptr && *program != '\0' ? program : FLASHBLOCKS_PATH;
}

// What starts the program, or "" to start it directly: FLASHBLOCKS_LAUNCHER
// (cmake/wine-tool.sh runs a Windows program under Wine and gives its output
// as the Linux build prints it).
inline std::string ToolLauncher() {
    const char* launcher = std::getenv("FLASHBLOCKS_LAUNCHER");
    return launcher != nullptr ? launcher : "";
}

inline Outcome RunTool(const std::string& arguments, const std::string& program = ToolProgram()) {
    const std::string launcher = ToolLauncher();
    const std::string command = (launcher.empty() ? "" : "'" + launcher + "' ") + "'" + program +
                                "' " + arguments + " >../stdout.txt 2>../stderr.txt";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp("../stdout.txt"),
            Slurp("../stderr.txt")};
}
