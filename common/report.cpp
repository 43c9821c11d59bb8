#include "report.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

int flushReportError(std::FILE* out)
{
    errno = 0;
    const bool flushed = std::fflush(out) == 0;
    // Some C runtimes (Windows' msvcrt among them) give success from fflush after a failed write
    // and only mark the stream, so its error flag is asked too.
    if (flushed && std::ferror(out) == 0) {
        return 0;
    }
    return errno != 0 ? errno : EIO;
}

namespace {

// The reason of the first failed flushReportNoting.
int g_notedFlushError = 0;

}  // namespace

void flushReportNoting(std::FILE* out)
{
    const int error = flushReportError(out);
    if (error != 0 && g_notedFlushError == 0) {
        g_notedFlushError = error;
    }
}

int finishReport(std::FILE* out, std::FILE* err, const char* program, int status, int lostStatus, int firstError)
{
    const int flushError = flushReportError(out);
    const int reason = firstError != 0 ? firstError : g_notedFlushError != 0 ? g_notedFlushError : flushError;
    g_notedFlushError = 0;
    if (reason == 0) {
        return status;
    }
    std::fprintf(err, "%s: cannot write the report: %s\n", program, std::strerror(reason));
    return status == 0 ? lostStatus : status;
}

void formatAddress(std::uint64_t value, char (&text)[17])
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 15; i >= 0; --i) {
        text[i] = digits[value & 0xFU];
        value >>= 4U;
    }
    text[16] = '\0';
}

void formatPointer(const void* pointer, char (&text)[17])
{
    formatAddress(reinterpret_cast<std::uintptr_t>(pointer), text);
}
