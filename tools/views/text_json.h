// The text and JSON views of a report (the page is tools/views/page.h): each writes
// the report's facts in its own form and computes none of its own.
#pragma once

#include <string>

#include "tools/report/report.h"

namespace tool {

// The summary after the table: one line each for the header, the entry, the
// records, the range, then one a gap and one a range given more than once.
std::string SummaryText(const Report& report);

// What --check's findings mean for flashing: "clean", "warnings" or
// "errors", and the sentence that says it.
const char* VerdictName(const FindingStore& findings);
const char* VerdictSentence(const FindingStore& findings);

// The table, the summary and the findings (each FILE:LINE: KIND: message),
// to standard output; false when the findings cannot be read back (errno set).
bool WriteText(const Report& report);

// The one JSON object, to standard output, and a line end; false as above.
bool WriteJson(const Report& report);

// The same object without the line end: what `flashblocks diff --json` shows
// for each of its two files.
bool WriteReportObject(const Report& report);

}  // namespace tool
