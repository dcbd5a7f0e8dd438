// flashblocks: shows what a CAPL script gets from the library for one file,
// and compares two (tools/commands/commands.h holds the table of commands).
#include "tools/commands/entry.h"

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
    return tool::MainWide(argc, argv);
}
#else
int main(int argc, char** argv) {
    return tool::Main(argc, argv);
}
#endif
