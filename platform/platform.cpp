#include "platform/platform.h"

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

bool CanRead(const char* path) noexcept {
#if defined(_WIN32)
    return _access(path, 4) != -1;
#else
    return access(path, R_OK) != -1;
#endif
}

void MakeDir(const char* path) noexcept {
#if defined(_WIN32)
    (void)_mkdir(path);
#else
    (void)mkdir(path, 0777);
#endif
}

}  // namespace platform
