// ircapture-check's judgement of one run: every check with its status, subject, words, what to try
// and the figures it read, then the verdict and the exit status. It is made once, from the record
// of the SDK's answers (and the watch's samples), by judge.h; the lines, the --json document, the
// page and the comparison only print it (output/), so that they cannot disagree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class Level { Ok, Warn, Fail, Skip };

// How two reports' figures are held to be the same: exactly, or within a tolerance (rates a few
// percent apart, times by a busy machine's scheduling, a frame's values by the scene), or never
// told apart (how a run ended is the user's, not the machine's).
enum class Likeness { Exact, Rate, Time, Value, Ending };

// One fact a check read, as a comparison sets it beside another report's: its text, and for a
// measured one up to two values (with the grain of a count: one call more or less in the time
// counted). A figure that is no detail heads a group (named by `group`, else by the figure itself);
// the details after it, in the checks' order, are compared only where the head is the same on both
// sides and `opens` says there are details (a library loaded, a frame). A comparison sums up by group.
struct Figure {
    std::string name;  // "ThermalSDK.dll folder", "delegate rate"
    std::string group;
    std::string text;  // "12.5 frames a second"
    int count = 0;     // how many of `value` are measured
    double value[2] = {};
    double grain = 0;
    Likeness likeness = Likeness::Exact;
    bool opens = false;
    bool detail = false;
};

// One check: its line, and what it read.
struct Judged {
    std::string subject;  // "delegate", "channel 2 RGB24"
    Level level = Level::Ok;
    std::string text;
    std::string hint;  // what to try: a FAIL's only
    std::vector<std::string> notes;
    std::vector<Figure> figures;
};

// The exit statuses.
constexpr int kCheckExitOk = 0;          // ircapture would save a frame, and no check failed
constexpr int kCheckExitNoSdk = 1;       // the SDK cannot be bound: ircapture would stop at once
constexpr int kCheckExitFailed = 2;      // the SDK runs, but a check failed or no frame would be saved
constexpr int kCheckExitReportLost = 3;  // as for 0, but the report or the page could not be written
constexpr int kCheckExitUsage = 64;      // an argument it does not take (EX_USAGE): nothing was checked

// What ircapture would do ("saves", "saves-nothing", "stops", "crashes", "hangs", "is-ended", or
// "not-examined" when the running SDK could not be examined), the frame it concerns (channel -1
// where there is none), its words and what to try.
struct Verdict {
    std::string outcome = "saves";
    std::int32_t channel = -1;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string text;
    std::string hint;
};

// Where the SDK's side ended before it had answered everything; kind "none" where it did not.
struct JudgedFailure {
    std::string kind = "none";  // "crash", "hang", ... as --json names it
    std::string step;           // "Start", "load", ...
    int index = 0;              // the library or channel of that step
    std::string how;            // "signal SIGSEGV", "exit status 3"
    unsigned limitMs = 0;       // for a hang
    std::string text;           // its FAIL line's words
    std::string reason;         // the SKIP lines' of the checks it left undone
    std::string arrived;        // what had arrived by then, in words
};

struct Judgement {
    std::string program;       // "ircapture-check 1.0.0"
    std::string system;        // "Windows 10.0.19045, x64"; empty where the system does not tell
    std::string madeAt;        // "2026-12-14T01:02:03Z"; empty where the time is not known
    bool interrupted = false;  // the user ended the run: what it did not reach is nobody's fault
    bool watched = false;      // --watch was asked for and a frame was taken to watch
    std::vector<Judged> checks;
    JudgedFailure failure;
    Verdict verdict;
    int exitStatus = kCheckExitOk;
};

// The levels in the total's order, with their names: a line's first word, and its status in --json.
struct LevelWords {
    Level level;
    const char* name;
};
constexpr LevelWords kLevelWords[] = {
    {Level::Ok, "OK"}, {Level::Warn, "WARN"}, {Level::Fail, "FAIL"}, {Level::Skip, "SKIP"}};
const char* levelName(Level level);
unsigned countLevel(const std::vector<Judged>& checks, Level level);
// The first FAIL; null when there is none.
const Judged* firstFail(const std::vector<Judged>& checks);
// The check with this subject; null when there is none.
const Judged* findCheck(const std::vector<Judged>& checks, const std::string& subject);
// The figure of that name among the checks; null when none has it.
const Figure* findFigure(const std::vector<Judged>& checks, const std::string& name);
// "total: 12 OK, 1 WARN, 0 FAIL, 2 SKIP", as the report and the page give it after the checks.
std::string totalText(const std::vector<Judged>& checks);
