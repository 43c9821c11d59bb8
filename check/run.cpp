#include "check/run.h"

#include "check/check_side/link.h"
#include "check/judge/watch_checks.h"
#include "check/output/report.h"
#include "common/ending.h"
#include "common/save_file.h"
#include "platform/files.h"
#include "platform/usage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Awaited {
    SdkLink* link;
    WatchState* watch;
};

// The child's next answer, and after each of the watch's samples the watch's progress.
bool awaitFromLink(CheckRecord& record, void* source)
{
    const Awaited& from = *static_cast<Awaited*>(source);
    const std::uint64_t samples = from.watch->samples;
    const bool answered = awaitAnswer(record, *from.link);
    // cppcheck-suppress knownConditionTrueFalse ; awaitAnswer adds the watch's samples
    if (from.watch->samples != samples) {
        showWatchProgress(*from.watch);
    }
    return answered;
}

void pageNotWritten(std::FILE* err, const std::string& path, const char* reason)
{
    std::fprintf(err, "ircapture-check: cannot write the page %s: %s\n", shownText(path).c_str(), reason);
}

}  // namespace

int runCheck(std::FILE* out, const CheckOptions& options, std::FILE* err)
{
    // A page that would replace the report on standard output (`--html r.json > r.json`) is the
    // user's mistake, however the file is named: refused before anything is written.
    const bool page = !options.htmlPath.empty();
    if (page && platformIsStandardOutput(options.htmlPath.c_str())) {
        pageNotWritten(err, options.htmlPath, "it is where standard output goes");
        return kCheckExitUsage;
    }
    // A page that could not be saved under its name (a folder, a pipe, a device stands there, its
    // folder cannot take a file) is refused before the SDK is even loaded, rather than after a watch
    // of a day.
    char refusal[256];
    if (page && !canSaveTo(options.htmlPath.c_str(), refusal, sizeof refusal)) {
        pageNotWritten(err, options.htmlPath, refusal);
        return kCheckExitReportLost;
    }
    // So is a report to compare with that is none: the user meant another file.
    OtherReport other;
    std::string unread;
    if (!options.comparePath.empty() && !readOtherReport(options.comparePath, other, unread)) {
        std::fprintf(err, "ircapture-check: cannot compare with %s: %s\n", shownText(options.comparePath).c_str(),
                     shownText(unread).c_str());
        return kCheckExitUsage;
    }
    // And a page that would replace that report. (Told once the report is read: on Windows, looking at
    // a pipe by its name connects to it, which could take the report from its reader.)
    if (page && !options.comparePath.empty() &&
        platformSameFile(options.htmlPath.c_str(), options.comparePath.c_str())) {
        pageNotWritten(err, options.htmlPath, "it is the report given to --compare");
        return kCheckExitUsage;
    }
    CheckRecord record;
    record.watchSeconds = options.watchSeconds;
    std::vector<std::string> arguments = {kCheckChildArgument};
    if (page) {
        arguments.emplace_back(kCheckPixelsArgument);
    }
    WatchState watch;
    if (options.watchSeconds > 0) {
        arguments.push_back(kChildWatchArgument);
        arguments.push_back(std::to_string(options.watchSeconds));
        watch.progress = stderr;
        watch.terminal = platformErrorIsTerminal();
    }
    SdkLink* link = startSdkLink(record, arguments, page, &watch);
    Awaited awaited{link, &watch};
    ReportAsked asked;
    asked.json = options.json;
    asked.watch = &watch;
    asked.other = options.comparePath.empty() ? nullptr : &other;
    asked.pagePath = options.htmlPath;
    asked.err = err;
    const int status = reportCheck(out, record, awaitFromLink, &awaited, asked);
    // The report (and page) is out: from now on an interrupt ends the check at once. One held for it
    // (Ctrl+C once the watch had begun) ends the SDK's process and the check now, as its status says.
    releaseInterrupt();
    if (heldInterrupt() != 0) {
        endAsInterrupted(heldInterrupt());
    }
    endSdkLink(link);
    return status;
}
