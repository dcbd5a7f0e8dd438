// The text and JSON of flashblocks diff, written to standard output as the
// comparison hands on its ranges (the page is tools/views/diff_page.h): the
// text a line a range, then the summary; the JSON one object, its lists
// streamed, so that memory stays flat however many ranges there are.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/diff/block_table.h"
#include "tools/diff/model.h"
#include "tools/report/report.h"

namespace tool {

class DiffStream final : public RangeSink {
public:
    DiffStream(bool json, const std::vector<std::string>& hashNames)
        : json_(json), names_(hashNames) {}
    DiffStream(const DiffStream&) = delete;
    DiffStream& operator=(const DiffStream&) = delete;
    ~DiffStream() override;

    // Before any range: the scratch files the JSON needs ("" or the line for
    // stderr), then both files' facts.
    std::string Open();
    void Begin(const Report& a, const Report& b);

    void Range(RangeKind kind, const DiffRange& range) override;
    // Between the data's ranges and each file's conflicts.
    void StartConflicts(RangeKind kind);

    // After every range: the block table and the summary, or the JSON's
    // last keys; "" or the line for stderr when what was kept cannot be read
    // back.
    std::string Finish(const DiffSummary& summary, const BlockTable& table, const Report& a,
                       const Report& b, const std::string& version);

private:
    // The JSON lists that are written after the changed ranges wait in
    // scratch files, so that one pass finds all three.
    struct JsonList {
        std::FILE* spool = nullptr;
        bool first = true;
        int error = 0;
        void Put(const std::string& text);
    };

    bool json_;
    const std::vector<std::string>& names_;
    JsonList lists_[2];
    bool firstChanged_ = true;
    bool firstConflict_ = true;
};

}  // namespace tool
