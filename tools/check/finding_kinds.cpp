/*
 * Defines the table that turns a finding's kind into its reported name, severity and one-line
 * meaning. EmitFinding looks a row up through KindInfo, copies the name and severity into the
 * finding and raises the error or warning count by that severity. The lookup is a plain array
 * index with no search or bounds check, so row order is part of the contract, and a compile-time
 * check below holds the table to it. The data is constant and needs no set-up at run time.
 */
#include "tools/check/finding_kinds.h"

namespace tool {

// The header's extern declaration gives this array external linkage; a constexpr array without it
// would be local to this source file and the inline KindInfo could not link to it. Being constexpr
// also lets the order check read the rows during compilation. Changing a severity here moves that
// kind between the log's error and warning counts.
constexpr FindingKindInfo kFindingKinds[] = {
    {FindingKind::kChecksum, "checksum", Severity::kError,
     "a record whose checksum does not match its count, address and data"},
    {FindingKind::kNonHex, "non-hex", Severity::kError,
     "a character in a pair that is no hexadecimal digit, read as 0xFF"},
    {FindingKind::kShort, "short", Severity::kError,
     "a data record shorter than its byte count says, padded with 0xFF"},
    {FindingKind::kNoChecksum, "no-checksum", Severity::kError,
     "a record whose line ends before or inside its checksum"},
    {FindingKind::kNotS, "not-s", Severity::kWarning,
     "a line read as a data record whose first character is not S"},
    {FindingKind::kTrailing, "trailing", Severity::kWarning,
     "characters after a record's checksum, not read"},
    {FindingKind::kLongLine, "long-line", Severity::kError,
     "a line of more than 1023 characters, skipped"},
    {FindingKind::kBadCount, "bad-count", Severity::kError,
     "a data record skipped: its byte count leaves no room for address and checksum"},
    {FindingKind::kNotARecord, "not-a-record", Severity::kWarning,
     "an S4 record, or a non-empty line that is no S-record, skipped"},
    {FindingKind::kRecordCount, "record-count", Severity::kError,
     "an S5 or S6 count that differs from the data records before it"},
    {FindingKind::kEndCount, "end-count", Severity::kError,
     "a termination record whose byte count does not fit its type's address and checksum"},
    {FindingKind::kMisplacedRecord, "misplaced-record", Severity::kError,
     "a header, count or termination record between data records whose bytes, read as "
     "theirs, would continue them: bytes lost"},
    {FindingKind::kEmptyRecord, "empty-record", Severity::kWarning,
     "a data record without data bytes, which opens or splits a block"},
    {FindingKind::kMixedType, "mixed-type", Severity::kWarning,
     "a record of another type than its neighbours that, read as theirs, would continue "
     "their run"},
    {FindingKind::kStray, "stray", Severity::kWarning,
     "a record away from its run, where a hole of exactly its length opens"},
    {FindingKind::kHole, "hole", Severity::kWarning,
     "a gap of exactly one record's length inside a run of records of that length"},
    {FindingKind::kOutOfPlace, "out-of-place", Severity::kWarning,
     "a record that fills exactly the hole its run jumped over, or a block that fills exactly "
     "the gap between two blocks that would otherwise be one"},
    {FindingKind::kOverlap, "overlap", Severity::kWarning,
     "a block that gives addresses of earlier blocks again, with the same bytes"},
    {FindingKind::kConflict, "conflict", Severity::kError,
     "a block that gives addresses of earlier blocks again, with other bytes"},
    {FindingKind::kPast4G, "past-4g", Severity::kError,
     "data running past 0xFFFFFFFF, the last 32-bit address"},
    {FindingKind::kPastSpace, "past-space", Severity::kError,
     "S1 data running past 0xFFFF or S2 data past 0xFFFFFF, the last address of its type"},
    {FindingKind::kAfterEnd, "after-end", Severity::kWarning,
     "the first record after the termination record"},
    {FindingKind::kNoEnd, "no-end", Severity::kWarning,
     "the file ends without a termination record"},
    {FindingKind::kNoData, "no-data", Severity::kWarning,
     "the file holds no data record: a flashing script would send nothing"},
    {FindingKind::kStopped, "stopped", Severity::kError,
     "the record at which reading stopped with -600"},
};

// Users of the header see an array of unknown bound, on which sizeof does not work, so the row
// count is exported from here, where the initializer fixes the size.
const std::size_t kFindingKindCount = sizeof kFindingKinds / sizeof kFindingKinds[0];

namespace {

// KindInfo indexes the table by FindingKind.
constexpr bool InEnumOrder() {
    for (std::size_t i = 0; i < sizeof kFindingKinds / sizeof kFindingKinds[0]; ++i) {
        // With the rows of kNonHex (1) and kShort (2) swapped, i = 1 would find kind 2 and fail;
        // otherwise KindInfo would return the wrong name and severity.
        if (static_cast<std::size_t>(kFindingKinds[i].kind) != i) {
            return false;
        }
    }
    // The loop alone would accept a table that lacks its last rows. kStopped is 24, so 25 rows are
    // required; it must stay the last enumerator, with new kinds inserted before it.
    return static_cast<std::size_t>(FindingKind::kStopped) + 1 ==
           sizeof kFindingKinds / sizeof kFindingKinds[0];
}
// A misplaced or absent row stops the build here instead of mislabelling findings at run time.
static_assert(InEnumOrder(), "kFindingKinds is not in the order of FindingKind");

}  // namespace

}  // namespace tool
