// flashblocks diff [options] A B: compares the data at each address of two
// files, as the library reads them, and their blocks (tools/diff/compare.h),
// and shows the ranges in text or JSON (tools/views/diff_text_json.h) and on
// a page (tools/views/diff_page.h).
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/commands/commands.h"
#include "tools/commands/steps.h"
#include "tools/common/output.h"
#include "tools/diff/block_table.h"
#include "tools/diff/compare.h"
#include "tools/views/diff_page.h"
#include "tools/views/diff_text_json.h"

namespace tool {
namespace {

constexpr ExitStatuses kStatuses = kCommands[1].statuses;

struct DiffRequest {
    std::string a;
    std::string b;
    std::vector<std::string> hashNames;
    bool json = false;
    bool layout = false;       // a different layout is exit 1 too
    std::string html;          // the page, or ""
    std::uint64_t sector = 0;  // --sector's SIZE, 0 for none
};

// A failure's line, and its status.
int Failure(const std::string& line) {
    return Fail(line, kStatuses.failure);
}

int ErrnoOr(int fallback) {
    return errno != 0 ? errno : fallback;
}

// --sector's SIZE: a power of two from 1 to kMaxSector, decimal or 0x hex;
// 0 when it is none of them.
std::uint64_t SectorSize(const std::string& text) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > 16) {
        return 0;
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        const int digit = c >= '0' && c <= '9'          ? c - '0'
                          : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                        : -1;
        if (digit < 0) {
            return 0;
        }
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        if (value > kMaxSector) {
            return 0;
        }
    }
    return value != 0 && (value & (value - 1)) == 0 ? value : 0;
}

// The ranges go to the text or JSON and, with --html, to the page.
class Both final : public RangeSink {
public:
    Both(RangeSink& stream, DiffPage* page) : stream_(stream), page_(page) {}
    void Range(RangeKind kind, const DiffRange& range) override {
        if (page_ != nullptr) {
            page_->Add(kind, range);
        }
        stream_.Range(kind, range);
    }

private:
    RangeSink& stream_;
    DiffPage* page_;
};

// Reads the arguments into `request`: -1 to go on, else the exit status
// (the help, a usage error).
int ReadArguments(int argc, char** argv, DiffRequest& request) {
    CLI::App app{
        "Compares the data at each address of two S-record files, as CAPL_Tavrel reads "
        "them, and their blocks. Exit 0 when the data are the same, 1 when they "
        "differ, 2 for a usage error or a file that cannot be read whole.",
        "flashblocks diff"};
    AddJsonOption(app, request.json);
    AddHtmlOption(app, request.html,
                  "also write PAGE, one HTML page that needs no other file: both address maps "
                  "on one scale with the changed ranges marked, and the ranges. PAGE may not be "
                  "A or B; it is written to a temporary file beside it and renamed over it when "
                  "complete");
    AddHashOption(app, request.hashNames,
                  "add to each range the crc32 or sha256 of each side's bytes there, and to "
                  "each block as a single run does; may be given more than once");
    std::string sector;
    CLI::Option* const sectorOption =
        app.add_option(
               "--sector", sector,
               "assume that flash is erased in sectors of SIZE bytes (a power of two from 1 "
               "to 2^31, decimal or 0x hex; sectors start at multiples of SIZE) before the "
               "blocks sent again are written, and so send again every block of B with bytes "
               "in a sector that a block sent touches")
            ->option_text("SIZE");
    app.add_flag("--layout", request.layout,
                 "exit 1 also when the data are the same but the blocks are not");
    app.add_option("A", request.a, "the first .s19 file")->required();
    app.add_option("B", request.b, "the second .s19 file")->required();
    if (const int status = ParseArguments(app, argc, argv, kStatuses, false); status >= 0) {
        return status;
    }
    if (sectorOption->count() > 0 && (request.sector = SectorSize(sector)) == 0) {
        return Fail("flashblocks diff: --sector " + sector +
                        ": SIZE must be a power of two from 1 to 2^31 (2147483648), decimal or "
                        "0x hex",
                    kStatuses.refused);
    }
    return -1;
}

}  // namespace

int RunDiffCommand(int argc, char** argv) {
    DiffRequest request;
    if (const int status = ReadArguments(argc, argv, request); status >= 0) {
        return status;
    }
    // Nothing is read, and nothing opened for writing, before the outputs
    // are known to be no input.
    if (const int status = StartRun(kStatuses, "", {request.a, request.b}, request.html);
        status >= 0) {
        return status;
    }

    // Each side parsed whole, its bytes spooled; both are parsed so that the
    // lines name every file that cannot be read.
    auto a = std::make_unique<Side>();
    auto b = std::make_unique<Side>();
    const bool page = !request.html.empty();
    const std::string failureA = ParseSide(request.a, request.hashNames, TAVREL_VERSION, page, *a);
    const std::string failureB = ParseSide(request.b, request.hashNames, TAVREL_VERSION, page, *b);
    if (!failureA.empty() || !failureB.empty()) {
        for (const std::string* line : {&failureA, &failureB}) {
            if (!line->empty()) {
                WriteError(*line);
            }
        }
        return kStatuses.failure;
    }

    DiffSummary summary;
    CompareLayouts(a->report, b->report, summary);
    std::unique_ptr<DiffPage> diffPage;
    if (page) {
        diffPage = std::make_unique<DiffPage>(a->report, b->report);
    }
    DiffStream stream(request.json, a->report.hashNames);
    Both sink(stream, diffPage.get());
    if (const std::string failure = stream.Open(); !failure.empty()) {
        return Failure(failure);
    }
    stream.Begin(a->report, b->report);
    std::string hashFailure;
    const auto readFailure = [] {
        return Failure(std::string("flashblocks: cannot read back the bytes kept in a scratch "
                                   "file: ") +
                       std::strerror(ErrnoOr(EIO)));
    };
    std::vector<Piece> pieces;
    if (!CompareData(*a, *b, a->report.hashNames, hashFailure, sink, summary, pieces)) {
        return readFailure();
    }
    BlockTable table;
    if (!MakeBlockTable(*a, *b, pieces, request.sector, table)) {
        return readFailure();
    }
    for (const RangeKind kind : {RangeKind::kConflictA, RangeKind::kConflictB}) {
        stream.StartConflicts(kind);
        if (!CompareConflicts(kind == RangeKind::kConflictA ? *a : *b, kind, sink, summary)) {
            return readFailure();
        }
    }
    if (!hashFailure.empty()) {
        return Failure("flashblocks: the hash of a range cannot be computed: " + hashFailure);
    }
    FinishSummary(summary);
    if (const std::string failure =
            stream.Finish(summary, table, a->report, b->report, TAVREL_VERSION);
        !failure.empty()) {
        return Failure(failure);
    }
    if (page) {
        const auto write = [&](std::FILE* file) { return diffPage->Write(file, summary, table); };
        if (const int status = WritePage(kStatuses, request.html, write); status >= 0) {
            return status;
        }
    }
    if (const int status = FinishRun(kStatuses); status >= 0) {
        return status;
    }
    return !summary.sameData || (request.layout && !summary.sameLayout) ? kStatuses.found : 0;
}

}  // namespace tool
