#include "tools/views/text_json.h"

#include <cinttypes>
#include <cstdio>

#include "tools/common/format.h"
#include "tools/common/output.h"

namespace tool {
namespace {

// The hash columns of a block (or their heads), each followed by two blanks.
std::string HashColumns(const Report& r, const ReportBlock* b) {
    std::string text;
    for (std::size_t k = 0; k < r.hashNames.size(); ++k) {
        const std::size_t width = r.hashNames[k] == "crc32" ? 8 : 64;
        std::string value = b == nullptr ? r.hashNames[k] : b->hashes[k];
        value = value.empty() ? "-" : value;
        text += value + std::string(width > value.size() ? width - value.size() : 0, ' ') + "  ";
    }
    return text;
}

std::string RangesJson(const std::vector<AddressRange>& ranges) {
    std::string out = "[";
    for (const AddressRange& g : ranges) {
        out += (out.size() == 1 ? "{\"bytes\":" : ",{\"bytes\":") + N(g.end - g.start) +
               ",\"last\":" + N(g.end - 1) + ",\"start\":" + N(g.start) + "}";
    }
    return out + "]";
}

std::string HashJson(const Report& r, const ReportBlock& b, const std::string& name) {
    for (std::size_t k = 0; k < r.hashNames.size(); ++k) {
        if (r.hashNames[k] == name) {
            return ",\"" + name + "\":" + JsonString(b.hashes[k]);
        }
    }
    return "";
}

// A finding's expected or found value: a number, a string or null.
std::string ValueJson(const FindingValue& v) {
    switch (v.type) {
        case FindingValue::Type::kNumber:
            return N(v.number);
        case FindingValue::Type::kText:
            return JsonString(ShownText(v.text));
        case FindingValue::Type::kNone:
            break;
    }
    return "null";
}

}  // namespace

const char* VerdictName(const FindingStore& s) {
    return s.errors != 0 ? "errors" : s.warnings != 0 ? "warnings" : "clean";
}

const char* VerdictSentence(const FindingStore& s) {
    return s.errors != 0 ? "do not flash this file until the errors are understood: its blocks "
                           "may not be what its producer wrote"
           : s.warnings != 0
               ? "the blocks are as the file gives them; read the warnings before flashing"
               : "the file reads as its producer wrote it";
}

std::string SummaryText(const Report& r) {
    std::string text = "header: " + (r.hasHeader ? "\"" + r.header + "\"" : "none") + "\n";
    text += "entry: " + EntryText(r.hasEntry, r.entryType, r.entry) + "\n";
    std::string records;
    for (int type = 0; type < 10; ++type) {
        if (r.records[type] != 0) {
            records += (records.empty() ? "S" : ", S") + N(static_cast<std::uint64_t>(type)) + " " +
                       N(r.records[type]);
        }
    }
    text += "records: " + (records.empty() ? "none" : records) + "\n";
    text += "range: " + (r.hasRange ? Address(r.low) + " to " + Address(r.last) : "none") + "\n";
    for (const AddressRange& g : r.gaps) {
        text += "gap: " + Address(g.start) + " to " + Address(g.end - 1) + ", " +
                N(g.end - g.start) + " bytes\n";
    }
    for (const AddressRange& t : r.overlaps) {
        text += "given more than once: " + Address(t.start) + " to " + Address(t.end - 1) + ", " +
                N(t.end - t.start) + " bytes\n";
    }
    return text;
}

bool WriteText(const Report& r) {
    if (r.result >= 0 && !r.hex) {
        char row[160];
        std::snprintf(row, sizeof row, "%5s  %-10s  %-10s  %10s  %s", "block", "start", "last",
                      "bytes", HashColumns(r, nullptr).c_str());
        Write(std::string(row) + "file\n");
        const ReportBlock* negative = nullptr;
        for (const ReportBlock& b : r.blocks) {
            const std::string last = b.bytes == 0 ? "-" : Address(b.start + b.bytes - 1);
            const bool marked = AsCaplLong(b.start) < 0;
            negative = marked && negative == nullptr ? &b : negative;
            std::snprintf(row, sizeof row, "%5d  %-11s %-10s  %10" PRIu32 "  ",
                          static_cast<int>(b.index),
                          (Address(b.start) + (marked ? "*" : "")).c_str(), last.c_str(), b.bytes);
            Write(row + HashColumns(r, &b) + (b.hasFile ? b.path : "-") + "\n");
        }
        const std::size_t count = r.blocks.size();
        Write("total: " + N(count) + " block" + (count == 1 ? "" : "s") + ", " + N(r.totalBytes) +
              " bytes\n");
        if (negative != nullptr) {
            Write(
                "*: CAPL gets a start of 0x80000000 or more as a negative long, the start less "
                "4294967296: block " +
                N(static_cast<std::uint64_t>(negative->index)) + "'s " + Address(negative->start) +
                " as " + std::to_string(AsCaplLong(negative->start)) +
                " (keep it in a dword; --json gives each as startAsLong)\n");
        }
        Write(SummaryText(r));
    }
    // After a failed parse what was read until then may tell why.
    if (!RewindFindings(r.findings)) {
        return false;
    }
    ReportFinding f;
    bool ok = true;
    while (NextFinding(r.findings, f, ok)) {
        Write(r.file + ":" + N(f.line) + ": " + f.severity + ": " + f.kind + ": " + f.message +
              "\n");
    }
    // Nothing to count where nothing was read.
    if (r.check && (r.result >= 0 || r.findings.linesSeen > 0)) {
        const FindingStore& s = r.findings;
        Write(s.count == 0 ? std::string("no findings\n")
                           : N(s.errors) + (s.errors == 1 ? " error, " : " errors, ") +
                                 N(s.warnings) + (s.warnings == 1 ? " warning\n" : " warnings\n"));
        Write(std::string("verdict: ") + VerdictName(s) + ": " + VerdictSentence(s) + "\n");
    }
    return ok;
}

bool WriteReportObject(const Report& r) {
    std::string out = "{\"blocks\":[";
    for (const ReportBlock& b : r.blocks) {
        out += (b.index == 0 ? "{\"bytes\":" : ",{\"bytes\":") + N(b.bytes) +
               HashJson(r, b, "crc32") + ",\"index\":" + N(static_cast<std::uint64_t>(b.index)) +
               ",\"last\":" + JsonNumberOrNull(b.bytes > 0, b.start + b.bytes - 1) +
               ",\"path\":" + (b.hasFile ? JsonString(b.path) : "null") + HashJson(r, b, "sha256") +
               ",\"start\":" + N(b.start) +
               ",\"startAsLong\":" + std::to_string(AsCaplLong(b.start)) + "}";
    }
    out += "],\"entry\":" + JsonNumberOrNull(r.hasEntry, r.entry);
    out += ",\"entryType\":" +
           (r.hasEntry ? JsonString(std::string("S") + r.entryType) : std::string("null"));
    out += ",\"error\":" + (r.error.empty() ? std::string("null") : JsonString(r.error));
    out += ",\"file\":" + JsonString(r.file);
    Write(out);
    bool ok = true;
    if (r.check) {
        Write(",\"findings\":[");
        if (!RewindFindings(r.findings)) {
            return false;
        }
        ReportFinding f;
        bool first = true;
        while (NextFinding(r.findings, f, ok)) {
            Write(std::string(first ? "" : ",") +
                  "{\"address\":" + JsonNumberOrNull(f.hasAddress, f.address) +
                  ",\"column\":" + N(f.column) + ",\"expected\":" + ValueJson(f.expected) +
                  ",\"found\":" + ValueJson(f.found) + ",\"kind\":" + JsonString(f.kind) +
                  ",\"line\":" + N(f.line) + ",\"message\":" + JsonString(f.message) +
                  ",\"severity\":" + JsonString(f.severity) + "}");
            first = false;
        }
        Write("]");
    }
    std::string records = "{";
    for (int type = 0; type < 10; ++type) {
        if (r.records[type] != 0) {
            records += std::string(records.size() == 1 ? "" : ",") + "\"S" +
                       N(static_cast<std::uint64_t>(type)) + "\":" + N(r.records[type]);
        }
    }
    Write(",\"gaps\":" + RangesJson(r.gaps) +
          ",\"header\":" + (r.hasHeader ? JsonString(r.header) : std::string("null")) +
          ",\"overlaps\":" + RangesJson(r.overlaps) + ",\"records\":" + records +
          "},\"result\":" + std::to_string(r.result) +
          ",\"totalBytes\":" + JsonNumberOrNull(r.hasTotal, r.totalBytes) +
          (r.check ? std::string(",\"verdict\":\"") + VerdictName(r.findings) + "\"" : "") +
          ",\"version\":" + JsonString(r.version) + "}");
    return ok;
}

bool WriteJson(const Report& r) {
    const bool ok = WriteReportObject(r);
    Write("\n");
    return ok;
}

}  // namespace tool
