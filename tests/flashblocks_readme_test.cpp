// The flashblocks.exe commands that packaging/README.txt (the README of the
// Windows zip) shows, run as it shows them, in a scratch folder laid out as
// the unpacked zip: its work/ folder is the folder of README.txt, holding
// app.s19 and damaged.s19 of examples/, with Temp beside it. A line
// "> flashblocks.exe ARGS" (any folder before the name) runs the tool under
// test, "> cd DIR" changes the folder the next ones run in, and
// "> echo %ERRORLEVEL%" with the number on the next line states the exit status
// of the command before it; a command whose status is not stated must exit 0.
// A drive path (C:\Flash\app.s19) lies under drive-C/ of the scratch folder;
// an input it names that is missing there is made: app.s19 and damaged.s19 as
// examples/ has them, a .hex file as a small Intel HEX file. The lines shown
// right under a command, up to a "..." or a blank line, must be the first lines
// it prints, every block file of a drive path that README.txt names must
// exist afterwards, and nothing may be written to Temp beside the unpacked
// folder. On Windows (scripts/test.d/25-windows-tool) the same lines
// run flashblocks.exe under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.h"
#include "scratch.h"
#include "source_text.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One "> ..." line of README.txt with what it states: the lines shown under
// it, and for a tool command the exit status that an echo after it gives.
struct Step {
    std::size_t line;
    std::vector<std::string> words;
    std::vector<std::string> shown;
    int status = 0;
    bool statusStated = false;
};

std::vector<Step> ReadmeSteps(const std::vector<std::string>& lines) {
    static const std::regex prompt(R"(^ *> (.*)$)");
    std::vector<Step> steps;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        if (!std::regex_match(lines[i], match, prompt)) {
            continue;
        }
        Step step{i + 1, Words(match[1].str()), {}, 0, false};
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            const std::string shown = lines[j].substr(std::min(lines[j].size(), std::size_t{2}));
            if (std::regex_match(lines[j], prompt) || shown.empty() || shown == "...") {
                break;
            }
            step.shown.push_back(shown);
        }
        if (step.words == std::vector<std::string>{"echo", "%ERRORLEVEL%"}) {
            const bool stated =
                i + 1 < lines.size() && std::regex_match(lines[i + 1], std::regex(R"( *[0-9]+ *)"));
            if (stated && !steps.empty() && !steps.back().statusStated) {
                steps.back().status = std::stoi(lines[i + 1]);
                steps.back().statusStated = true;
                continue;
            }
        }
        steps.push_back(step);
    }
    return steps;
}

// Windows output as the tool tests read it: the block folder with slashes.
std::string AsLinuxOutput(std::string line) {
    for (std::size_t at = line.find("..\\Temp\\"); at != std::string::npos;
         at = line.find("..\\Temp\\", at)) {
        line.replace(at, 8, "../Temp/");
    }
    return line;
}

class ReadmeCommands : public ScratchTest {
protected:
    // A path of README.txt in the scratch folder: a drive path under
    // drive-<letter>/, any other with slashes.
    fs::path Mapped(const std::string& word) const {
        std::string path = word;
        std::replace(path.begin(), path.end(), '\\', '/');
        if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
            path[1] == ':' && path[2] == '/') {
            return Root() /
                   ("drive-" + std::string(1, static_cast<char>(std::toupper(
                                                  static_cast<unsigned char>(path[0]))))) /
                   path.substr(3);
        }
        return path;
    }

    // The argument as the tool gets it here: a drive path relative to the
    // folder the tool runs in (so that Wine reads it as the Linux tool does).
    std::string Argument(const std::string& word) const {
        const fs::path mapped = Mapped(word);
        return mapped.is_absolute() ? fs::relative(mapped, fs::current_path()).string()
                                    : mapped.string();
    }

    // Makes a missing input that a command names.
    void MakeInput(const std::string& word) const {
        const std::string lower = Lower(word);
        if (!EndsWith(lower, ".s19") && !EndsWith(lower, ".hex")) {
            return;
        }
        fs::path path = Mapped(word);
        if (!path.is_absolute()) {
            path = fs::current_path() / path;
        }
        if (fs::exists(path)) {
            return;
        }
        fs::create_directories(path.parent_path());
        if (EndsWith(lower, ".hex")) {
            std::ofstream(path, std::ios::binary) << ":0400000001020304F2\n:00000001FF\n";
            return;
        }
        const std::string example = SourceText("examples/" + path.filename().string());
        if (!example.empty()) {
            std::ofstream(path, std::ios::binary) << example;
        }
    }

    static std::string Quoted(const std::string& word) { return "'" + word + "'"; }
};

TEST_F(ReadmeCommands, RunAsReadmeTxtShowsThem) {
    const std::string readme = SourceText("packaging/README.txt");
    ASSERT_FALSE(readme.empty()) << "packaging/README.txt not read";
    for (const char* example : {"app.s19", "damaged.s19"}) {
        WriteFile(example, SourceText(std::string("examples/") + example));
    }
    const std::vector<Step> steps = ReadmeSteps(TextLines(readme));
    int commands = 0;
    int stated = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("README.txt line " + std::to_string(step.line));
        ASSERT_FALSE(step.words.empty());
        if (step.words.front() == "cd") {
            ASSERT_EQ(step.words.size(), 2u);
            fs::path folder = Mapped(step.words[1]);
            fs::create_directories(folder);
            fs::current_path(folder);
            continue;
        }
        ASSERT_TRUE(EndsWith(Lower(step.words.front()), "flashblocks.exe"))
            << "a command this test does not run: " << step.words.front();
        std::string arguments;
        for (std::size_t i = 1; i < step.words.size(); ++i) {
            MakeInput(step.words[i]);
            arguments += " " + Quoted(Argument(step.words[i]));
        }
        const Outcome o = RunTool(arguments);
        ++commands;
        stated += step.statusStated ? 1 : 0;
        EXPECT_EQ(o.exitCode, step.status) << "flashblocks" << arguments << "\n" << o.err;
        const std::vector<std::string> printed = TextLines(o.out);
        for (std::size_t i = 0; i < step.shown.size(); ++i) {
            ASSERT_LT(i, printed.size()) << "README.txt shows more than it prints:\n" << o.out;
            EXPECT_EQ(printed[i], AsLinuxOutput(step.shown[i])) << "shown line " << i + 1;
        }
    }
    EXPECT_GE(commands, 3) << "README.txt shows fewer tool commands than it did";
    EXPECT_GE(stated, 2) << "README.txt states fewer exit statuses than it did";

    // The block files that README.txt says a command writes.
    const std::regex blockFile(R"(\b[A-Za-z]:\\[^ ]*\\Temp\\block[0-9]+\.bin)");
    int named = 0;
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), blockFile);
         it != std::sregex_iterator(); ++it, ++named) {
        EXPECT_TRUE(fs::is_regular_file(Mapped(it->str())))
            << it->str() << " is not there after README.txt's commands";
    }
    EXPECT_GE(named, 1) << "README.txt names no block file a command writes";

    // Temp beside the unpacked folder may be the one CANoe reads: the commands
    // run there leave nothing in it.
    EXPECT_FALSE(fs::exists(TempDir()))
        << "a command run from README.txt's folder wrote " << TempDir() << " (give it --no-write)";
}

// The options README.txt lists are those of --help, and the other ways it
// names to ask for the help print the same.
TEST_F(ReadmeCommands, ListsTheOptionsOfTheHelp) {
    const std::string readme = SourceText("packaging/README.txt");
    ASSERT_FALSE(readme.empty()) << "packaging/README.txt not read";
    const Outcome help = RunTool("--help");
    ASSERT_EQ(help.exitCode, 0) << help.err;
    // "  -h,--help  ...", "  --hash ALG  ...": the names before the first blank.
    const std::regex option(R"(^  (--?[A-Za-z][-A-Za-z,]*)[ ,])");
    std::set<std::string> helped;
    for (const std::string& line : TextLines(help.out)) {
        std::smatch match;
        if (std::regex_search(line, match, option)) {
            std::istringstream names(match[1].str());
            for (std::string name; std::getline(names, name, ',');) {
                helped.insert(name);
            }
        }
    }
    helped.erase("-h");  // run below with /?
    std::set<std::string> listed;
    for (const std::string& line : TextLines(readme)) {
        std::smatch match;
        if (std::regex_search(line, match,
                              std::regex(R"(^  (--?[A-Za-z][-A-Za-z]*)(?: [A-Z]+)?  )"))) {
            listed.insert(match[1].str());
        }
    }
    // --help and --version have lines of their own in the synopsis.
    for (const char* own : {"--help", "--version"}) {
        EXPECT_NE(readme.find(std::string("  flashblocks.exe ") + own), std::string::npos) << own;
        listed.insert(own);
    }
    EXPECT_EQ(listed, helped);
    for (const char* other : {"-h", "/?"}) {
        const Outcome o = RunTool(Quoted(other));
        EXPECT_EQ(o.exitCode, 0) << other << ": " << o.err;
        EXPECT_EQ(o.out, help.out) << other;
    }
}

// A table of JSON keys in README.md, from `text` on to its row of `version`:
// the keys its rows name in their first column, and the whole row of one key.
struct KeysTable {
    std::set<std::string> listed;
    std::string row;
};

KeysTable ReadKeysTable(const std::string& text, const std::string& rowKey) {
    KeysTable table;
    for (const std::string& line : TextLines(text)) {
        if (line.rfind("| `", 0) != 0) {
            continue;
        }
        const std::string first = line.substr(0, line.find(" |", 2));
        const std::regex name("`(\\w+)`");
        for (auto it = std::sregex_iterator(first.begin(), first.end(), name);
             it != std::sregex_iterator(); ++it) {
            table.listed.insert((*it)[1].str());
        }
        table.row = first == "| `" + rowKey + "`" ? line : table.row;
        if (line.find("| `version` |") == 0) {
            break;
        }
    }
    return table;
}

// README.md's --json example is what the tool prints for examples/app.s19,
// every key of it, and its table of keys names every key the object can
// have (with --check and both hashes), those of a block in the row of
// `blocks`.
TEST_F(ReadmeCommands, ReadmeMdJsonExampleAndKeys) {
    const std::string readme = SourceText("README.md");
    ASSERT_FALSE(readme.empty()) << "README.md not read";
    const std::size_t example = readme.find("```json\n");
    ASSERT_NE(example, std::string::npos);
    const std::size_t from = example + 8;
    const auto shown = nlohmann::json::parse(readme.substr(from, readme.find('\n', from) - from));

    WriteFile("app.s19", SourceText("examples/app.s19"));
    const Outcome plain = RunTool("--json app.s19");
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    auto printed = nlohmann::json::parse(plain.out);
    ASSERT_TRUE(printed["version"].is_string());
    printed["version"] = shown["version"];  // the example's version may be an older one
    EXPECT_EQ(shown, printed) << "README.md shows\n"
                              << shown.dump() << "\nthe tool prints\n"
                              << plain.out;

    const Outcome full = RunTool("--json --check --hash crc32 --hash sha256 --no-write app.s19");
    ASSERT_EQ(full.exitCode, 0) << full.err;
    const auto object = nlohmann::json::parse(full.out);
    const std::size_t table = readme.find("Its keys, the one place they are listed:");
    ASSERT_NE(table, std::string::npos);
    const KeysTable keysTable = ReadKeysTable(readme.substr(table), "blocks");
    const std::set<std::string>& listed = keysTable.listed;
    const std::string& blocksRow = keysTable.row;
    std::set<std::string> keys;
    for (const auto& item : object.items()) {
        keys.insert(item.key());
    }
    EXPECT_EQ(listed, keys);
    ASSERT_FALSE(object["blocks"].empty());
    for (const auto& item : object["blocks"][0].items()) {
        const bool named =
            std::regex_search(blocksRow, std::regex("[{, `]" + item.key() + "[}`,]"));
        EXPECT_TRUE(named) << "the row of `blocks` does not name " << item.key();
    }
}

// README.md's diff example, and the end of its diff --json example, are what
// the tool prints for examples/app.s19 and examples/damaged.s19; its table of
// diff's keys names every key of the object (with --sector), and the row of
// `pairs` every key of a pair.
TEST_F(ReadmeCommands, ReadmeMdDiffExampleAndKeys) {
    const std::string readme = SourceText("README.md");
    ASSERT_FALSE(readme.empty()) << "README.md not read";
    std::filesystem::create_directory("examples");
    WriteFile("examples/app.s19", SourceText("examples/app.s19"));
    WriteFile("examples/damaged.s19", SourceText("examples/damaged.s19"));

    const std::string command = "$ flashblocks diff examples/app.s19 examples/damaged.s19\n";
    const std::size_t example = readme.find(command);
    ASSERT_NE(example, std::string::npos);
    const std::size_t from = example + command.size();
    const Outcome text = RunTool("diff examples/app.s19 examples/damaged.s19");
    EXPECT_EQ(text.exitCode, 1) << text.err;
    EXPECT_EQ(readme.substr(from, readme.find("```", from) - from), text.out);

    const Outcome json = RunTool("diff --json examples/app.s19 examples/damaged.s19");
    EXPECT_EQ(json.exitCode, 1) << json.err;
    const std::size_t shownJson =
        readme.find("```json\n{\"a\":{\"blocks\":[...],\"file\":\"examples/app.s19\"");
    ASSERT_NE(shownJson, std::string::npos);
    const std::size_t changed = readme.find(",\"changed\":", shownJson);
    const std::string shownEnd = readme.substr(changed, readme.find('\n', changed) - changed);
    ASSERT_NE(json.out.find(",\"changed\":"), std::string::npos);
    EXPECT_EQ(shownEnd + "\n", json.out.substr(json.out.find(",\"changed\":"))) << json.out;

    const Outcome full = RunTool(
        "diff --json --sector 4096 --hash crc32 --hash sha256 "
        "examples/app.s19 examples/damaged.s19");
    ASSERT_EQ(full.exitCode, 1) << full.err;
    const auto object = nlohmann::json::parse(full.out);
    const std::size_t table = readme.find("`--json` prints one object; its keys:");
    ASSERT_NE(table, std::string::npos);
    const KeysTable keysTable = ReadKeysTable(readme.substr(table), "pairs");
    const std::set<std::string>& listed = keysTable.listed;
    const std::string& pairsRow = keysTable.row;
    for (const auto& item : object.items()) {
        EXPECT_EQ(listed.count(item.key()), 1u) << "the keys table does not name " << item.key();
    }
    ASSERT_FALSE(object["pairs"].empty());
    for (const auto& item : object["pairs"][0].items()) {
        const bool named = std::regex_search(pairsRow, std::regex("[{, `]" + item.key() + "[}`,]"));
        EXPECT_TRUE(named) << "the row of `pairs` does not name " << item.key();
    }
    EXPECT_EQ(object["sector"], 4096);
}

// The reading of README.txt's lines itself.
TEST(ReadmeCommandsReading, StepsShownLinesAndStatus) {
    const std::vector<Step> steps =
        ReadmeSteps({"  > cd C:\\Flash\\work", "  > win64\\flashblocks.exe a.s19", "  block  start",
                     "      0  0x0", "  ...", "  tail", "  > echo %ERRORLEVEL%", "  3", "",
                     "  > flashblocks.exe b.s19", "", "  > flashblocks.exe c.s19"});
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].words, (std::vector<std::string>{"cd", "C:\\Flash\\work"}));
    EXPECT_EQ(steps[1].shown, (std::vector<std::string>{"block  start", "    0  0x0"}));
    EXPECT_TRUE(steps[1].statusStated);
    EXPECT_EQ(steps[1].status, 3);
    EXPECT_EQ(steps[1].line, 2u);
    EXPECT_FALSE(steps[2].statusStated);
    EXPECT_TRUE(steps[2].shown.empty());
    EXPECT_EQ(steps[3].line, 12u);
    EXPECT_EQ(AsLinuxOutput("  0  ..\\Temp\\block0.bin"), "  0  ../Temp/block0.bin");
}

}  // namespace
