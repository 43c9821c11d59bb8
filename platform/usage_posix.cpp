/*
 * Reads this process's resident memory and thread count from the lines of /proc/self/status, and
 * never reports handles; also tells whether standard error is a terminal.
 */
#include "platform/usage.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <system_error>

namespace {

// The number after `key` on a line of /proc/self/status, e.g. "VmRSS:\t  1234 kB".
bool statusField(const std::string& line, const char* key, std::uint64_t& value)
{
    const std::string prefix = std::string(key) + ":";
    // The colon in the prefix keeps a longer key that starts with the same letters from matching.
    if (line.rfind(prefix, 0) != 0) {
        return false;
    }
    const std::size_t begin = line.find_first_not_of(" \t", prefix.size());
    if (begin == std::string::npos) {
        return false;
    }
    // Digits only, as common/number.h reads them (platform/ includes nothing above it).
    const std::size_t end = std::min(line.find_first_not_of("0123456789", begin), line.size());
    // An empty run of digits, as in "VmRSS:\tkB", fails here.
    return std::from_chars(line.data() + begin, line.data() + end, value).ec == std::errc();
}

}  // namespace

bool platformProcessUsage(PlatformUsage& usage)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    bool memory = false;
    bool threads = false;
    while (std::getline(status, line)) {
        std::uint64_t value = 0;
        if (statusField(line, "VmRSS", value)) {
            // The field is in kB, so 1234 becomes 1263616 bytes.
            usage.memoryBytes = value * 1024U;
            memory = true;
        } else if (statusField(line, "Threads", value)) {
            usage.threads = static_cast<unsigned>(value);
            threads = true;
        }
    }
    usage.hasHandles = false;
    // A file that cannot be opened gives no lines, so both flags stay false.
    return memory && threads;
}

bool platformErrorIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}
