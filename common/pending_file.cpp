#include "pending_file.h"

#include "common/ending.h"
#include "platform/files.h"

#include <cstring>

namespace {

// Written only in an uncut step, read only while ending: never both at once.
char g_path[4096] = "";
bool g_registered = false;  // the removal is registered with the ending (only in a step)

void removePendingFile()
{
    if (g_path[0] != '\0') {
        platformRemoveFile(g_path);
    }
}

}  // namespace

bool rememberPendingFile(const char* path)
{
    if (!g_registered) {
        addEndingCleanup(removePendingFile);
        g_registered = true;
    }
    const std::size_t length = std::strlen(path);
    if (length >= sizeof g_path) {
        g_path[0] = '\0';
        return false;
    }
    std::memcpy(g_path, path, length + 1);
    return true;
}

void forgetPendingFile()
{
    g_path[0] = '\0';
}
