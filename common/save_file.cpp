#include "save_file.h"

#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

bool saveFile(const char* path, const void* data, std::size_t size, char* reason, std::size_t reasonSize)
{
    // A name of our own in the same folder, so that the final move stays on one file system and
    // two runs at once do not write into each other's temporary file.
    const std::string temporary = std::string(path) + "." + std::to_string(platformProcessId()) + ".tmp";

    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        std::snprintf(reason, reasonSize, "%s", std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(data, 1, size, file) == size;
    int error = errno;
    // Closing flushes what the stream still holds, so its failure is a failed write too.
    const bool closed = std::fclose(file) == 0;
    if (written && !closed) {
        error = errno;
    }
    if (!written || !closed) {
        std::remove(temporary.c_str());
        std::snprintf(reason, reasonSize, "%s", std::strerror(error));
        return false;
    }
    if (!platformReplaceFile(temporary.c_str(), path, reason, reasonSize)) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
