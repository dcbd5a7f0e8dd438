// The process-wide result of the last parse, which the five entry points
// wrap: zero when the library is loaded. The parse entry alone writes it,
// under the process's parse lock (platform::BeginParse); the queries read it
// under the same lock, so they always answer a whole parse.
#pragma once

#include "flashfile/parse_state.h"

extern ParseState processState;
