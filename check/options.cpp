/*
 * Turns ircapture-check's arguments into one CheckOptions and prints its usage. parseCheckOptions
 * takes one of two paths: when the first argument is kCheckChildArgument, it reads only the
 * child's own arguments; otherwise it reads the user's options, and --help or --version are kept
 * aside until every argument has been read. Each refusal goes through refused, so the caller sees
 * only CheckAction::Usage and its problem line, and runs nothing.
 */
#include "check/options.h"

#include "check/check_side/watch.h"
#include "check/judge/judgement.h"
#include "check/shared/lines.h"
#include "check/shared/record.h"
#include "common/number.h"

#include <cstring>

namespace {

// Any of the three spellings counts as help; "/?" is taken too, as Windows tools accept it.
bool isHelp(const char* argument)
{
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "/?") == 0;
}

// Every other field keeps its default, so a refused line carries no half-read option along with
// its problem.
CheckOptions refused(const std::string& problem)
{
    CheckOptions options;
    options.action = CheckAction::Usage;
    options.problem = "ircapture-check: " + problem;
    return options;
}

}  // namespace

CheckOptions parseCheckOptions(int argc, const char* const* argv)
{
    CheckOptions options;
    // The child argument counts only as the first argument; anywhere else it is an unexpected
    // argument of the check.
    if (argc >= 2 && std::strcmp(argv[1], kCheckChildArgument) == 0) {
        options.action = CheckAction::Child;
        for (int i = 2; i < argc; ++i) {
            // Each child argument is taken once: a second --pixels, or a second watch once
            // watchSeconds is set, fails its test and is refused as unexpected.
            if (std::strcmp(argv[i], kCheckPixelsArgument) == 0 && !options.childPixels) {
                options.childPixels = true;
            } else if (std::strcmp(argv[i], kChildWatchArgument) == 0 && i + 1 < argc && options.watchSeconds == 0 &&
                       parseNumber(argv[i + 1], kWatchMinSeconds, kWatchMaxSeconds, options.watchSeconds)) {
                // Skips the number that parseNumber has just read, so it is not read again as an
                // argument.
                ++i;
            } else {
                return refused(std::string("unexpected argument \"") + argv[i] + "\"");
            }
        }
        return options;
    }
    // --help and --version stand alone, as with any Unix tool; an argument that is wrong is named
    // before one that is only not alone.
    const char* alone = nullptr;
    // One pass reads each option and its value. The first unknown or repeated argument ends the
    // pass with its own problem, before any check of --help or --version standing alone.
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // A value that looks like an option is taken for a forgotten value, not for a file or a length.
        const bool valueGiven = i + 1 < argc && argv[i + 1][0] != '\0' && argv[i + 1][0] != '-';
        if (isHelp(argument) || std::strcmp(argument, "--version") == 0) {
            // Only the first of them is kept, so "--version --help" is refused naming "--version".
            alone = alone != nullptr ? alone : argument;
        } else if (std::strcmp(argument, "--json") == 0 && !options.json) {
            // A second --json fails the !options.json test and falls through to the
            // unexpected-argument refusal, as does a second --html, --compare or --watch.
            options.json = true;
        } else if (std::strcmp(argument, "--html") == 0 && options.htmlPath.empty()) {
            if (!valueGiven) {
                return refused("--html needs the name of the page's file (one that begins with \"-\" as ./-name)");
            }
            // The pre-increment takes the value and moves past it, so the loop does not read the
            // file name as an option.
            options.htmlPath = argv[++i];
        } else if (std::strcmp(argument, "--compare") == 0 && options.comparePath.empty()) {
            if (!valueGiven) {
                return refused("--compare needs the name of a report that ircapture-check --json wrote");
            }
            options.comparePath = argv[++i];
        } else if (std::strcmp(argument, "--watch") == 0 && options.watchSeconds == 0) {
            if (!valueGiven) {
                return refused("--watch needs a duration");
            }
            if (!parseWatchDuration(argv[++i], options.watchSeconds)) {
                return refused(std::string("--watch \"") + argv[i] + "\" is not a duration from " +
                               std::to_string(kWatchMinSeconds) + " s to " + std::to_string(kWatchMaxSeconds / 86400U) +
                               " days (90s, 10m, 2h, 1d; a bare number is seconds)");
            }
        } else {
            return refused(std::string("unexpected argument \"") + argument + "\"");
        }
    }
    // Any second argument at all counts here, because an unknown one has already been refused:
    // "--help --json" gives "\"--help\" stands alone".
    if (alone != nullptr && argc > 2) {
        return refused(std::string("\"") + alone + "\" stands alone, with no other argument");
    }
    if (alone != nullptr) {
        options.action = isHelp(alone) ? CheckAction::Help : CheckAction::Version;
    }
    return options;
}

void printCheckUsage(std::FILE* out)
{
    // The wait shown is the three waits in milliseconds summed and divided by 1000. The days are
    // kWatchMaxSeconds divided by 86400 in unsigned arithmetic, so any part of a day is dropped.
    std::fprintf(
        out,
        "usage: ircapture-check [--json] [--html FILE] [--watch DURATION] [--compare REPORT.json] | --version\n"
        "Checks what ircapture needs on this machine: the SDK folder, the two SDK libraries, their\n"
        "entry points, the running SDK (it waits %.1f seconds) and channels %d to %d. Prints one line per\n"
        "check (OK, WARN, FAIL or SKIP), a total and a verdict; with --json, one JSON document of the\n"
        "same instead. With --html, also writes a page of it, with the frame's pictures, to FILE;\n"
        "it writes no other file. The SDK runs in a process of its own: a crash or a hang in it\n"
        "is a FAIL that names the call.\n"
        "Exit status: %d when ircapture would save a frame and no check failed; %d when the SDK\n"
        "cannot be bound, or crashes or hangs while it is loaded; %d when a check failed or no frame\n"
        "would be saved; %d as for %d, but the report or its page could not be written; %d for an\n"
        "argument it does not take, or a REPORT.json it cannot read (nothing is checked). Ctrl+C ends\n"
        "it at once, with no verdict.\n"
        "--watch DURATION keeps the SDK running that long before Stop (90s, 10m, 2h, 1d; %u s to %u\n"
        "days), a sample a second, and sums up frames, gaps, a frozen picture, memory and threads;\n"
        "Ctrl+C during the watch prints the report for the time watched.\n"
        "--compare REPORT.json compares what it finds with that report of --json, made where the\n"
        "camera works: a line per difference, and one for what is the same.\n"
        "Every line, status and option is explained in docs/ircapture-check.md in the release.\n",
        static_cast<double>(kStartWaitMs + kCheckAgainMs + kCheckStopWatchMs) / 1000.0, static_cast<int>(kFirstChannel),
        static_cast<int>(kLastChannel), kCheckExitOk, kCheckExitNoSdk, kCheckExitFailed, kCheckExitReportLost,
        kCheckExitOk, kCheckExitUsage, kWatchMinSeconds, kWatchMaxSeconds / 86400U);
}
