// Runs flashblocks through the shell from a test's work folder; its output
// goes to files beside the folder, in the scratch folder the test owns.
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

inline Outcome RunTool(const std::string& arguments,
                       const std::string& program = FLASHBLOCKS_PATH) {
    const std::string command =
        "'" + program + "' " + arguments + " >../stdout.txt 2>../stderr.txt";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp("../stdout.txt"),
            Slurp("../stderr.txt")};
}
