// What main and wmain call: the command the arguments name, run with every
// failure turned into a line and an exit status (tools/commands/entry.cpp).
#pragma once

namespace tool {

#if defined(_WIN32)
// The command line as Windows holds it, UTF-16, so that any file name reaches
// the tool whatever the ANSI code page; the arguments then go on as UTF-8.
int MainWide(int argc, wchar_t** argv) noexcept;
#else
int Main(int argc, char** argv) noexcept;
#endif

}  // namespace tool
