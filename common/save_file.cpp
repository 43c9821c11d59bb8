#include "save_file.h"

#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The length of the file at `path`, or -1 when it cannot be read.
long fileLength(const char* path)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return -1;
    }
    const long length = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
    std::fclose(file);
    return length;
}

}  // namespace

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
    // Not every C runtime reports a write cut short at the disk's or the file-size limit's edge
    // (Wine's takes it for a whole one), so the file's length is checked before it replaces anything.
    const long length = fileLength(temporary.c_str());
    if (length < 0 || static_cast<unsigned long>(length) != size) {
        std::remove(temporary.c_str());
        if (length < 0) {
            std::snprintf(reason, reasonSize, "the written file cannot be read back");
        } else {
            std::snprintf(reason, reasonSize, "only %ld of %llu bytes reached the file", length,
                          static_cast<unsigned long long>(size));
        }
        return false;
    }
    if (!platformReplaceFile(temporary.c_str(), path, reason, reasonSize)) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
