#include "call_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

// Never destroyed: a thread the caller left running (or the broken SDK's calls after Stop) may
// still log while the process exits.
struct CallLog {
    std::mutex mutex;
    std::string path;
};

CallLog& callLog()
{
    static CallLog* const log = new CallLog;
    return *log;
}

}  // namespace

void logTo(const std::string& path)
{
    CallLog& log = callLog();
    const std::lock_guard<std::mutex> lock(log.mutex);
    log.path = path;
}

// NOLINTNEXTLINE(cert-dcl50-cpp)
void logLine(const char* format, ...)
{
    std::vector<char> line(512);
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(line.data(), line.size(), format, arguments);
    if (length >= 0 && static_cast<std::size_t>(length) >= line.size()) {
        line.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(line.data(), line.size(), format, again);
    }
    va_end(again);
    va_end(arguments);

    CallLog& log = callLog();
    const std::lock_guard<std::mutex> lock(log.mutex);
    if (log.path.empty()) {
        return;
    }
    // Opened for each line, so that the log is complete whenever the process ends.
    if (std::FILE* file = std::fopen(log.path.c_str(), "a")) {
        std::fprintf(file, "%s\n", line.data());
        std::fclose(file);
    }
}
