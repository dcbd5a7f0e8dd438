// Loading the library as a host does: the shared object on POSIX, the DLL on
// Windows.
#pragma once

#include <string>

// The loaded library, or nullptr with `error` set.
void* OpenLibrary(const char* path, std::string& error);

// Address of an exported symbol, or nullptr.
void* FindSymbol(void* library, const char* name);

void CloseLibrary(void* library);
