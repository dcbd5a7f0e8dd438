// Runs several commands in turn, round after round, so that each sees the same
// machine, and prints for each the median wall time and its peak memory.
//
//   alternate ROUNDS -- NAME PROGRAM [ARG...] [-- NAME PROGRAM [ARG...]]...
//
// One warm-up round is run first and not counted; each later round starts
// with the next command, so that no command always follows the same one. The
// programs run directly (no shell), with standard error sent to /dev/null and
// standard output to a scratch file, from which a line "seconds S" (what
// parse_once prints) is taken. Prints one line a command, separated by tabs:
//
//   NAME  RUNS  MEDIAN_S  MIN_S  MAX_S  MEDIAN_CPU_S  MAX_RSS_KIB  MEDIAN_SECONDS
//
// where MEDIAN_SECONDS is "-" for a command that printed no such line.
// Exits 1 when a run fails (exit status other than 0), 2 for a usage error.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
    std::string name;
    std::vector<char*> argv;  // ends with nullptr
    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<double> reported;  // the "seconds" lines of its output
    long maxRssKib = 0;
};

// The path of the scratch file for standard output.
std::string outputPath;

// The number on a line "seconds S" of the scratch file, or a negative value.
double ReportedSeconds() {
    double seconds = -1;
    if (std::FILE* out = std::fopen(outputPath.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, out) != nullptr) {
            std::sscanf(line, "seconds %lf", &seconds);
        }
        std::fclose(out);
    }
    return seconds;
}

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs the command once; false when it could not start or did not exit with 0.
bool RunOnce(Command& command, bool counted) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, command.argv[0], &actions, nullptr, command.argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "alternate: cannot start %s: %s\n", command.argv[0],
                     std::strerror(spawned));
        return false;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        std::fprintf(stderr, "alternate: lost %s\n", command.name.c_str());
        return false;
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "alternate: %s failed (status %d)\n", command.name.c_str(), status);
        return false;
    }
    if (counted) {
        command.wall.push_back(wall.count());
        command.cpu.push_back(Seconds(usage.ru_utime) + Seconds(usage.ru_stime));
        command.maxRssKib = std::max(command.maxRssKib, usage.ru_maxrss);
        const double seconds = ReportedSeconds();
        if (seconds >= 0) {
            command.reported.push_back(seconds);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 0;
    std::vector<Command> commands;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            commands.emplace_back();
        } else if (commands.empty()) {
            break;
        } else if (commands.back().name.empty()) {
            commands.back().name = argv[i];
        } else {
            commands.back().argv.push_back(argv[i]);
        }
    }
    const bool complete =
        !commands.empty() && std::all_of(commands.begin(), commands.end(),
                                         [](const Command& c) { return !c.argv.empty(); });
    if (rounds < 1 || !complete) {
        std::fprintf(stderr,
                     "usage: alternate ROUNDS -- NAME PROGRAM [ARG...] [-- NAME PROGRAM "
                     "[ARG...]]...\n");
        return 2;
    }
    for (Command& command : commands) {
        command.argv.push_back(nullptr);
    }
    char scratch[] = "/tmp/alternate-XXXXXX";
    const int fd = mkstemp(scratch);
    if (fd < 0) {
        std::fprintf(stderr, "alternate: no scratch file\n");
        return 1;
    }
    close(fd);
    outputPath = scratch;
    const std::size_t n = commands.size();
    bool ran = true;
    for (int round = 0; round <= rounds; ++round) {
        for (std::size_t k = 0; k < n; ++k) {
            ran = ran && RunOnce(commands[(k + static_cast<std::size_t>(round)) % n], round > 0);
        }
    }
    unlink(scratch);
    if (!ran) {
        return 1;
    }
    for (const Command& command : commands) {
        char reported[32] = "-";
        if (command.reported.size() == command.wall.size()) {
            std::snprintf(reported, sizeof reported, "%.6f", Median(command.reported));
        }
        std::printf("%s\t%zu\t%.6f\t%.6f\t%.6f\t%.6f\t%ld\t%s\n", command.name.c_str(),
                    command.wall.size(), Median(command.wall),
                    *std::min_element(command.wall.begin(), command.wall.end()),
                    *std::max_element(command.wall.begin(), command.wall.end()),
                    Median(command.cpu), command.maxRssKib, reported);
    }
    return 0;
}
