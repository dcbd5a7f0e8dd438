// The kinds of finding that `flashblocks --check` reports: one table of their
// names, severities and meanings, which README.md and packaging/README.txt
// follow (docs_tests holds them to it).
#pragma once

#include <cstddef>

namespace tool {

// error: the bytes read differ from what the file's author wrote, or the file
// contradicts itself. warning: a sign of damage in a file that may still be valid.
enum class Severity { kError, kWarning };

enum class FindingKind {
    kChecksum,
    kNonHex,
    kShort,
    kNoChecksum,
    kNotS,
    kTrailing,
    kLongLine,
    kBadCount,
    kNotARecord,
    kRecordCount,
    kEndCount,
    kMisplacedRecord,
    kEmptyRecord,
    kMixedType,
    kStray,
    kHole,
    kOutOfPlace,
    kOverlap,
    kConflict,
    kPast4G,
    kPastSpace,
    kAfterEnd,
    kNoEnd,
    kNoData,
    kStopped,
};

struct FindingKindInfo {
    FindingKind kind;
    const char* name;
    Severity severity;
    const char* meaning;  // one line
};

// Every kind, in the order of FindingKind.
extern const FindingKindInfo kFindingKinds[];
extern const std::size_t kFindingKindCount;

inline const FindingKindInfo& KindInfo(FindingKind kind) noexcept {
    return kFindingKinds[static_cast<std::size_t>(kind)];
}

// "error" or "warning".
inline const char* SeverityName(Severity severity) noexcept {
    return severity == Severity::kError ? "error" : "warning";
}

}  // namespace tool
