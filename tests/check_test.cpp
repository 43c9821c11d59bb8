// The real ircapture-check against the simulated SDK set up in every way the user's machine may be
// wrong: each row checks the exit status, the verdict and the line that names the cause. All rows
// start together, so the table waits the check's pauses once.
#include "check/output/compare.h"
#include "child_process.h"
#include "common/number.h"
#include "sdk/sdk_api.h"
#include "test_support.h"
#include "tool_runs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

const fs::path kCheckProgram = IRCAPTURE_CHECK_PROGRAM;

struct CheckCase {
    ToolRun run;
    int status;
    std::string verdict;             // the start of the last line
    std::vector<std::string> lines;  // each matches some line of the report (see matches)
    bool failures;                   // whether any FAIL line is expected
};

ToolRun checkRun(const std::string& name, const std::vector<fs::path>& libraries,
                 const std::vector<std::pair<std::string, std::string>>& settings = {})
{
    ToolRun run{name, libraries, settings};
    run.program = kCheckProgram;
    return run;
}

// A 32-bit x86 library under the SDK's name: built by the i686 compiler for Windows; for Linux, the
// header of a 32-bit ELF shared object, which is all the loader and the check read.
fs::path x86Library(const char* name)
{
    static const fs::path folder = makeScratchFolder("check-x86");
    fs::path path = folder / name;
#if defined(_WIN32) && defined(IRCAPTURE_X86_LIBRARY)
    fs::copy_file(IRCAPTURE_X86_LIBRARY, path, fs::copy_options::overwrite_existing);
#elif defined(_WIN32)
    return {};
#else
    std::vector<std::uint8_t> header(52, 0);
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(ident), std::end(ident), header.begin());
    header[16] = 3;  // a shared object
    header[18] = 3;  // for x86
    header[20] = 1;  // current version
    header[40] = 52;
    writeBytes(path, header);
#endif
    return path;
}

// Whether `line` starts with `pattern`, where "..." in the pattern stands for any text.
bool matches(const std::string& line, const std::string& pattern)
{
    std::size_t at = 0;
    std::size_t begin = 0;
    for (bool first = true;; first = false) {
        const std::size_t end = pattern.find("...", begin);
        const std::string part = pattern.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        const std::size_t found =
            first ? (line.compare(0, part.size(), part) == 0 ? 0 : std::string::npos) : line.find(part, at);
        if (found == std::string::npos) {
            return false;
        }
        at = found + part.size();
        if (end == std::string::npos) {
            return true;
        }
        begin = end + 3;
    }
}

#if defined(_WIN32)
const char* const kX86 = "a 32-bit x86 Windows library, and ircapture needs a 64-bit x64 Windows library";
#else
const char* const kX86 = "a 32-bit x86 Linux library, and ircapture needs a 64-bit x64 Linux library";
#endif

// The SDK folder is never there in the tests' runs: on Windows it is missing (see the SDK-folder
// test for it present), on Linux it is no path at all.
#if defined(_WIN32)
const char* const kNoSdkFolder =
    "WARN sdk folder: C:\\Project\\MAG160C\\IR_Camera_SDK-1.0.1\\windows\\windows\\app does "
    "not exist; the libraries can only come from the other folders searched";
#else
const char* const kNoSdkFolder = "SKIP sdk folder: C:\\Project\\MAG160C\\IR_Camera_SDK-1.0.1\\windows\\windows\\app is "
                                 "not a full path on this system, so it is not searched";
#endif

// The first line names the check's version and the system's, and each loaded library's version
// resource (the simulator's carry the project's version); on Linux only the check's own.
#if defined(_WIN32)
const char* const kOwnVersion = "OK   version: ircapture-check ... on Windows ..., x64";
const char* const kLibraryVersion =
    "OK   version ThermalSDK.dll: file version ..., product version ..., product name \"ircapture simulated camera "
    "SDK\", ... bytes, linked ... UTC";
#else
const char* const kOwnVersion = "SKIP version: ircapture-check ...; the system's version is told on Windows only";
const char* const kLibraryVersion = "SKIP version ThermalSDK.dll: a library's version resource is told on Windows only";
#endif

std::string withPointers(const std::string& report)
{
    std::string text;
    for (std::string line : textLines(report)) {
        const std::size_t at = line.find("buf=");
        if (at != std::string::npos && line.size() >= at + 20 && line.compare(at + 4, 16, "0000000000000000") != 0) {
            line.replace(at + 4, 16, "PTR");
        }
        text += line + "\n";
    }
    return text;
}

std::vector<CheckCase> bindingCases()
{
    const fs::path thermal = simulatorLibrary("ThermalSDK.dll");
    const fs::path core = simulatorLibrary("CoreSDKLib.dll");
    const fs::path engine = simulatorLibrary("SimCamera.dll");
    const std::string notBound = "verdict: ircapture would stop at once with exit status 1: ";
    std::vector<CheckCase> cases = {
        {checkRun("thermal missing", {core, engine}),
         1,
         notBound + "load ThermalSDK.dll: not found in any folder searched",
         {"OK   load CoreSDKLib.dll: loaded from ", "FAIL load ThermalSDK.dll: not found in any folder searched (",
          "     searched 1: ", "SKIP export Start: ThermalSDK.dll is not loaded",
          "OK   export MAG_GetOutputBMPdata: in", "SKIP start: the SDK is not bound"},
         true},
        {checkRun("core missing", {thermal, engine}),
         1,
         notBound + "load CoreSDKLib.dll: not found in any folder searched",
         {"OK   load ThermalSDK.dll: loaded from ", "FAIL load CoreSDKLib.dll: not found in any folder searched ("},
         true},
        {checkRun("thermal is a text file", {notALibrary("ThermalSDK.dll"), core, engine}),
         1,
         notBound + "load ThermalSDK.dll: found ",
         {"FAIL load ThermalSDK.dll: found ...ThermalSDK.dll, but it is not a library at all"
#if defined(_WIN32)
          // The system's text names the file where it has a place for it.
          " (neither a Windows nor a Linux library header) (error 193: ...ThermalSDK.dll..."
#endif
         },
         true},
        {checkRun("copies only in the current folder", {}),
         1,
         notBound + "load ThermalSDK.dll: not found in any folder searched (...); try: move ThermalSDK.dll and the "
                    "DLLs beside it from the current folder, which is never searched, into ",
         {"WARN current folder: holds ThermalSDK.dll and CoreSDKLib.dll, but ircapture never loads a library from the "
          "current folder"},
         true},
    };
    const fs::path x86 = x86Library("CoreSDKLib.dll");
    if (x86.empty()) {
        std::printf("skipped: a 32-bit library under the SDK's name: no i686 MinGW-w64 compiler was found\n");
    } else {
        cases.push_back({checkRun("core is a 32-bit library", {thermal, x86, engine}),
                         1,
                         notBound + "load CoreSDKLib.dll: found ",
                         {std::string("FAIL load CoreSDKLib.dll: found ...CoreSDKLib.dll, but it is ") + kX86},
                         true});
    }
#if defined(_WIN32)
    cases.push_back({checkRun("engine beside the libraries missing", {thermal, core}),
                     1,
                     notBound + "load ThermalSDK.dll: found ",
                     {"FAIL load ThermalSDK.dll: found ...ThermalSDK.dll, a 64-bit x64 Windows library, but it could "
                      "not be loaded: it needs SimCamera.dll, found in no folder searched (error 126: ",
                      "FAIL load CoreSDKLib.dll: found ...CoreSDKLib.dll, a 64-bit x64 Windows library, but it could "
                      "not be loaded: it needs SimCamera.dll, found in no folder searched (error 126: "},
                     true});
#else
    std::printf("skipped: a library whose own dependency is missing, natively: the simulator's libraries find their "
                "engine through the build folder written into them\n");
#endif
    for (const SdkExport& entry : kSdkExports) {
        const bool inCore = std::string(entry.library) == "CoreSDKLib.dll";
        cases.push_back(
            {checkRun(std::string("without ") + entry.name,
                      {simulatorLibraryWithout(entry.name, entry.library), inCore ? thermal : core, engine}),
             1,
             notBound + "export " + entry.name + ": missing from " + entry.library,
             {"FAIL export " + std::string(entry.name) + ": missing from " + entry.library},
             true});
    }
    return cases;
}

// Checks a row's exit status, that nothing went to standard error, its verdict (the last line) and
// that each of its lines matches some line of the report. Gives the report's lines.
std::vector<std::string> expectReport(const CheckCase& test, const Outcome& outcome)
{
    EXPECT_EQ(outcome.result.status, test.status);
    EXPECT_EQ(outcome.result.err, "");
    std::vector<std::string> lines = textLines(withPointers(outcome.result.out));
    if (lines.empty()) {
        ADD_FAILURE() << "no report";
        return lines;
    }
    EXPECT_TRUE(matches(lines.back(), test.verdict)) << lines.back();
    for (const std::string& expected : test.lines) {
        const bool found = std::any_of(lines.begin(), lines.end(),
                                       [&expected](const std::string& line) { return matches(line, expected); });
        EXPECT_TRUE(found) << "no line matches: " << expected;
    }
    return lines;
}

// The table leans on these two: each must reject what it is there to reject.
TEST(CheckProgram, LineMatchingAndPointerMaskingFire)
{
    EXPECT_TRUE(matches("FAIL load A.dll: found C:\\x\\A.dll, but it is bad", "FAIL load A.dll: found ...A.dll, but"));
    EXPECT_TRUE(matches("OK   start: Start=1", "OK   start"));
    EXPECT_FALSE(matches("WARN start: Start=1", "OK   start"));     // must start with the pattern
    EXPECT_FALSE(matches("x FAIL load A.dll", "FAIL load A.dll"));  // not merely contain it
    EXPECT_FALSE(matches("FAIL: B, then A", "FAIL: ...A...B"));     // parts in order
    EXPECT_FALSE(matches("OK   a", "OK   a b"));
    EXPECT_EQ(withPointers("OK   channel 0: gray rc=1 buf=00000000deadbeef, a 1x1 frame\n"),
              "OK   channel 0: gray rc=1 buf=PTR, a 1x1 frame\n");
    EXPECT_EQ(withPointers("OK   channel 1: gray rc=0 buf=0000000000000000, no frame\n"),
              "OK   channel 1: gray rc=0 buf=0000000000000000, no frame\n");
}

#if !defined(_WIN32)
// The report is what the check is run for: one that cannot be written is not a success, and the
// status of a setup that failed is kept.
TEST(CheckProgram, AReportThatCannotBeWrittenIsNotASuccess)
{
    const std::vector<fs::path> sdk = fullSdk();
    ToolRun healthy = checkRun("healthy, report to a full device", sdk);
    healthy.stdoutPath = "/dev/full";
    ToolRun unbound = checkRun("no SDK, report to a full device", {});
    unbound.stdoutPath = "/dev/full";
    ToolRun document = healthy;
    document.name = "healthy, --json to a full device";
    document.arguments = {"--json"};
    const std::vector<Outcome> outcomes = runAll({healthy, unbound, document});
    const int statuses[] = {3, 1, 3};
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outcomes[i].result.status, statuses[i]);
        // The first failed write's reason, as ircapture gives it, though the stream only keeps an
        // error flag by the end.
        EXPECT_EQ(outcomes[i].result.err, "ircapture-check: cannot write the report: No space left on device\n");
    }
}
#endif

TEST(CheckProgram, NamesTheCauseForEachSetup)
{
    std::vector<CheckCase> cases = bindingCases();
    const std::vector<fs::path> sdk = fullSdk();
    const std::string saves = "verdict: ircapture would save a ";
    const std::vector<CheckCase> running = {
        {checkRun("healthy", sdk),
         0,
         saves + "160x120 frame from channel 0",
         {kOwnVersion, kLibraryVersion, kNoSdkFolder, "OK   load ThermalSDK.dll: loaded from ",
          "OK   export MAG_GetOutputBMPdataRGB24: in CoreSDKLib.dll", "OK   start: Start=1", "OK   delegate: called ",
          std::string("OK   channel 0: gray rc=1 buf=PTR, a 160x120 frame, values ..., which ircapture would take"),
          "OK   channel 0 RGB24: rc=1, 57600 bytes, nothing written past them, header unchanged",
          "OK   channel 4: gray rc=0 buf=0000000000000000, no frame",
          "OK   stop: the delegate was called 0 times in the 500 ms after Stop", "total: "},
         false},
        {checkRun("no channel has a frame", sdk, {{"SIMCAM_CHANNELS", ""}}),
         2,
         "verdict: ircapture would save nothing: no channel 0..4 has a frame, at 3000 ms nor by 20.0 s after Start; "
         "try: is the camera connected",
         {"FAIL channels: no channel 0..4 has a frame, at 3000 ms nor by 20.0 s after Start"},
         true},
        // The camera starts slowly: its first frame comes after ircapture has asked.
        {checkRun("first frame 4.5 s after Start", sdk, {{"SIMCAM_FIRST_FRAME_AFTER", "4500"}}),
         2,
         "verdict: ircapture would save nothing: no channel 0..4 has a frame at 3000 ms, when ircapture asks; channel "
         "0 has one 4... s after Start; try: the camera needs 4... s after Start for its first frame, and ircapture "
         "waits 3000 ms",
         {"OK   delegate: called ... times in ... ms (... frames a second) on 1 thread, the first 0... s after Start",
          "FAIL channels: no channel 0..4 has a frame at 3000 ms, when ircapture asks; channel 0 has one 4... s after "
          "Start, the delegate's first call 0... s after Start"},
         true},
        {checkRun("frame only on channel 3", sdk, {{"SIMCAM_CHANNELS", "3=4x4"}}),
         0,
         saves + "4x4 frame from channel 3",
         {"OK   channel 2: gray rc=0 buf=0000000000000000, no frame",
          "OK   channel 3: gray rc=1 buf=PTR, a 4x4 frame, values ..., which ircapture would take",
          "OK   channel 3 RGB24: rc=1, 48 bytes"},
         false},
        {checkRun("first frame too wide, a good one later", sdk, {{"SIMCAM_CHANNELS", "0=1000x10,2=8x8"}}),
         2,
         "verdict: ircapture would save nothing: the first frame, on channel 0, is 1000x10, outside 1..999",
         {"FAIL channel 0: gray rc=1 buf=PTR, a 1000x10 frame, outside 1..999: ircapture would take it and save "
          "nothing",
          "OK   channel 2: gray rc=1 buf=PTR, a 8x8 frame, values ..., which ircapture would not reach",
          "OK   channel 2 RGB24: rc=1, 192 bytes"},
         true},
        {checkRun("negative height", sdk, {{"SIMCAM_CHANNELS", "1=10x-2147483648"}}),
         2,
         "verdict: ircapture would save nothing: the first frame, on channel 1, is 10x-2147483648, outside 1..999",
         {"FAIL channel 1: gray rc=1 buf=PTR, a 10x-2147483648 frame, outside 1..999"},
         true},
        {checkRun("RGB24 fails", sdk, {{"SIMCAM_RGB24_RC", "0"}}),
         2,
         "verdict: ircapture would save nothing: the RGB24 call for channel 0 fails (rc=0)",
         {"FAIL channel 0 RGB24: rc=0: the SDK rendered no image, so ircapture would save nothing"},
         true},
        {checkRun("Start says 0", sdk, {{"SIMCAM_START_RC", "0x100"}}),
         0,
         saves + "160x120 frame from channel 0",
         {"WARN start: Start=0: the SDK may not have started"},
         false},
        {checkRun("delegate on four threads", sdk, {{"SIMCAM_DELEGATE_THREADS", "3"}, {"SIMCAM_CHANNELS", "0=1x1"}}),
         0,
         saves + "1x1 frame from channel 0",
         {"OK   delegate: called "},
         false},
    };
    cases.insert(cases.end(), running.begin(), running.end());
    // The simulator's misbehaviours: each is a FAIL naming it, though ircapture would still save.
    const std::string butFails = saves + "160x120 frame from channel 0, but the SDK fails a check: ";
    const std::vector<CheckCase> misbehaving = {
        {checkRun("RGB24 writes past the buffer", sdk, {{"SIMCAM_RGB24_OVERRUN", "16"}}),
         2,
         butFails + "channel 0 RGB24: rc=1, but it wrote past the 57600 bytes it was given, up to 16 bytes further",
         {"FAIL channel 0 RGB24: rc=1, but it wrote past the 57600 bytes it was given, up to 16 bytes further"},
         true},
        {checkRun("RGB24 changes the header", sdk, {{"SIMCAM_HEADER_CHANGES", "1"}}),
         2,
         butFails + "channel 0 RGB24: rc=1, but the gray header changed from 160x120 to 161x121 during the call",
         {"FAIL channel 0 RGB24: rc=1, but the gray header changed from 160x120 to 161x121 during the call"},
         true},
        {checkRun("delegate never called", sdk, {{"SIMCAM_DELEGATE", "never"}}),
         2,
         butFails + "delegate: never called in 3000 ms; try: is the camera connected and powered",
         {"FAIL delegate: never called in 3000 ms", "     try: is the camera connected and powered"},
         true},
        {checkRun("delegate called after Stop", sdk, {{"SIMCAM_DELEGATE", "after-stop"}}),
         2,
         butFails + "stop: the delegate was called ... times in the 500 ms after Stop",
         {"FAIL stop: the delegate was called ... times in the 500 ms after Stop"},
         true},
    };
    cases.insert(cases.end(), misbehaving.begin(), misbehaving.end());
    // Pictures that show nothing: the frame ircapture would take is a FAIL naming its one value; one
    // that never changes is a WARN; a live one (every row above) gets no line of its own.
    const std::string wouldSave = saves + "160x120 frame from channel 0, but ";
    const std::vector<CheckCase> pictures = {
        {checkRun("blank picture", sdk, {{"SIMCAM_PICTURE", "blank"}}),
         2,
         wouldSave + "every pixel is 0; try: is the lens cap on, the camera still starting, or its shutter closed?",
         {"FAIL channel 0: gray rc=1 buf=PTR, a 160x120 frame, every pixel 0: the camera delivers no picture",
          "     try: is the lens cap on"},
         true},
        {checkRun("saturated picture", sdk, {{"SIMCAM_PICTURE", "saturated"}}),
         2,
         wouldSave + "every pixel is 255; try: check the camera's gain and range settings",
         {"FAIL channel 0: gray rc=1 buf=PTR, a 160x120 frame, every pixel 255: the picture is saturated"},
         true},
        {checkRun("flat picture", sdk, {{"SIMCAM_PICTURE", "flat=77"}}),
         2,
         wouldSave + "every pixel is 77; try: the camera sends no sensor data",
         {"FAIL channel 0: gray rc=1 buf=PTR, a 160x120 frame, every pixel 77: a flat picture, without sensor data"},
         true},
        {checkRun("frozen picture", sdk, {{"SIMCAM_PICTURE", "frozen"}}),
         0,
         wouldSave + "the picture has not changed in 500 ms although the SDK announced ... new frames; try: the SDK "
                     "hands out an old frame",
         {"OK   channel 0: gray rc=1 buf=PTR, a 160x120 frame, values ..., which ircapture would take",
          "WARN channel 0 picture: the picture has not changed in 500 ms although the SDK announced ... new frames"},
         false},
    };
    cases.insert(cases.end(), pictures.begin(), pictures.end());
    CheckCase help{
        checkRun("--help", sdk),
        0,
        "Every line, status and option is explained in docs/ircapture-check.md in the release.",
        {"usage: ircapture-check [--json] [--html FILE] [--watch DURATION] [--compare REPORT.json] | --version",
         "Ctrl+C during the watch prints the report for the time watched.", "is a FAIL that names the call.",
         "argument it does not take, or a REPORT.json it cannot read (nothing is checked). Ctrl+C ends",
         "camera works: a line per difference, and one for what is the same."},
        false};
    help.run.arguments = {"--help"};
    cases.push_back(help);
    CheckCase version{checkRun("--version", sdk), 0, "ircapture-check ...", {}, false};
    version.run.arguments = {"--version"};
    cases.push_back(version);
    const std::vector<ToolRun> runs = runsOf(cases);
    const std::vector<Outcome> outcomes = runAll(runs, [](const ToolRun& run, const fs::path& work) {
        if (run.name == "copies only in the current folder") {
            for (const fs::path& library : fullSdk()) {
                fs::copy_file(library, work / library.filename());
            }
        }
    });
    recordFigure("ircapture-check setups", cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const CheckCase& test = cases[i];
        const Outcome& outcome = outcomes[i];
        SCOPED_TRACE(test.run.name + "\n" + outcome.result.out);
        const std::vector<std::string> lines = expectReport(test, outcome);
        bool failed = false;
        for (const std::string& line : lines) {
            failed = failed || line.rfind("FAIL ", 0) == 0;
        }
        EXPECT_EQ(failed, test.failures);
        if (test.run.name.find("picture") == std::string::npos) {
            // A live picture gets no line about it.
            for (const std::string& line : lines) {
                EXPECT_TRUE(line.find("every pixel") == std::string::npos &&
                            line.find(" picture: ") == std::string::npos)
                    << line;
            }
        }
        if (test.run.name == "--help" || test.run.name == "--version") {
            EXPECT_EQ(outcome.log, "");  // the SDK is not even loaded
        } else {
            EXPECT_TRUE(matches(lines.front(), kOwnVersion)) << lines.front();  // a support request's first line
        }
        // The check uses the SDK as its contract says, and writes nothing.
        EXPECT_EQ(outcome.log.find("BREACH"), std::string::npos) << outcome.log;
        EXPECT_TRUE(folderEntries(outcome.work).empty() || test.run.name == "copies only in the current folder");
    }
}

// How a crash ends the child, as the check names it.
#if defined(_WIN32)
const char* const kAccessViolation = "exception 0xC0000005, access violation";
#else
const char* const kAccessViolation = "signal SIGSEGV";
#endif

// The time limit the tests give every step (the override only the tests use), so that a hang costs
// them a few seconds. A busy machine may take more than a second to start a process, and its start
// counts towards the first step; under Wine more still.
#if defined(_WIN32)
const char* const kTestLimitMs = "3000";
const std::string kAfterTheLimit = "after 3 s";
#elif defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// ThreadSanitizer takes seconds over a crash of a process with threads before it lets the handler
// run, and AddressSanitizer's leak check at an exit can take more than a second on a busy machine.
const char* const kTestLimitMs = "10000";
const std::string kAfterTheLimit = "after 10 s";
#else
const char* const kTestLimitMs = "2000";
const std::string kAfterTheLimit = "after 2 s";
#endif

// The lines every run adds to a row's own: the sdk folder's (SKIP natively, WARN on Windows), the
// check's own version (SKIP natively, OK on Windows) and each library's version (the same when it
// loaded; SKIPped with the failure's reason when it did not).
#if defined(_WIN32)
constexpr unsigned kOwnLinesOk = 1;
constexpr unsigned kLibraryVersionsOk = 2;
#else
constexpr unsigned kOwnLinesOk = 0;
constexpr unsigned kLibraryVersionsOk = 0;
#endif

// The total line of a run whose own lines counted `ok`, `fail` and `skip`, with those added.
std::string totalLine(unsigned ok, unsigned fail, unsigned skip, bool librariesLoaded)
{
    const unsigned warn = kOwnLinesOk;  // the sdk folder's line, on Windows only
    ok += kOwnLinesOk + (librariesLoaded ? kLibraryVersionsOk : 0U);
    skip += (1U - kOwnLinesOk) * 2U + (librariesLoaded ? 2U - kLibraryVersionsOk : 2U);
    return "total: " + std::to_string(ok) + " OK, " + std::to_string(warn) + " WARN, " + std::to_string(fail) +
           " FAIL, " + std::to_string(skip) + " SKIP";
}

// The ids of the processes the simulator says are hanging.
std::vector<unsigned long> hangingProcesses(const std::string& log)
{
    std::vector<unsigned long> ids;
    for (const std::string& line : textLines(log)) {
        if (line.rfind("hanging pid=", 0) == 0) {
            ids.push_back(std::stoul(line.substr(12)));
        }
    }
    return ids;
}

// The SDK crashes, hangs or ends the process in each of its calls in turn: the check names the call
// and how, keeps every line it had, SKIPs what it cannot learn any more, says what ircapture would
// do, and ends in about the time limit, with nothing left running.
TEST(CheckProgram, SurvivesACrashOrAHangInEveryCall)
{
    const std::vector<fs::path> sdk = fullSdk();
    const auto faultRun = [&sdk](const std::string& fault, const std::string& channels = "0=160x120") {
        return checkRun(
            fault + " with " + channels, sdk,
            {{"SIMCAM_FAULT", fault}, {"SIMCAM_CHANNELS", channels}, {"IRCAPTURE_CHECK_LIMIT_MS", kTestLimitMs}});
    };
    const std::string crashHint = "; try: is the camera connected and its driver installed? If so, report the crash";
    const std::string hangHint = "; try: the SDK waits for something that does not come";
    const std::string exitHint = "; try: the SDK ends the program itself: report it to the camera's vendor";
    const std::string v = "verdict: ircapture would ";
    const std::string av = kAccessViolation;
    std::vector<CheckCase> cases = {
        {faultRun("load=hang"),
         1,
         "verdict: ircapture could not be run at all: it would hang while loading ThermalSDK.dll" + hangHint,
         {"FAIL load ThermalSDK.dll: loading ThermalSDK.dll has not finished " + kAfterTheLimit,
          "SKIP load CoreSDKLib.dll: the SDK hangs while loading ThermalSDK.dll",
          "SKIP export Start: the SDK hangs while loading ThermalSDK.dll",
          "SKIP stop: the SDK hangs while loading ThermalSDK.dll", totalLine(0, 1, 10, false)},
         true},
        {faultRun("set-delegate=crash"),
         2,
         v + "crash in SetNewIRFrameDelegate, before its first line" + crashHint,
         {"OK   export MAG_GetOutputBMPdataRGB24: in CoreSDKLib.dll",
          "FAIL start: the SDK crashed in SetNewIRFrameDelegate (" + av + ")",
          "SKIP delegate: the SDK crashed in SetNewIRFrameDelegate"},
         true},
        {faultRun("start=crash"),
         2,
         v + "crash in Start, before its first line" + crashHint,
         {"FAIL start: the SDK crashed in Start (" + av + ")", "SKIP delegate: the SDK crashed in Start",
          "SKIP channels: the SDK crashed in Start", "SKIP stop: the SDK crashed in Start", totalLine(7, 1, 3, true)},
         true},
        {faultRun("start=hang"),
         2,
         v + "hang in Start, before its first line" + hangHint,
         {"FAIL start: Start has not returned " + kAfterTheLimit, "SKIP stop: the SDK hangs in Start"},
         true},
        {faultRun("start=exit:0"),
         2,
         v + "be ended by the SDK (exit status 0) in Start, before its first line" + exitHint,
         {"FAIL start: the SDK ended the process in Start (exit status 0)",
          "SKIP channels: the SDK ended the process in Start"},
         true},
        // Any status is the SDK's own, also one the check's child might have used for itself.
        {faultRun("start=exit:86"),
         2,
         v + "be ended by the SDK (exit status 86) in Start, before its first line" + exitHint,
         {"FAIL start: the SDK ended the process in Start (exit status 86)"},
         true},
        {faultRun("delegate=crash"),
         2,
         v + "crash in its pause after Start: after \"Start=1\" nothing more" + crashHint,
         {"OK   start: Start=1",
          "FAIL delegate: the SDK crashed on a thread of its own in the 3000 ms after Start (" + av + ")",
          "SKIP channels: the SDK crashed in the 3000 ms after Start"},
         true},
#if defined(_WIN32) || defined(__SANITIZE_THREAD__)
        // Under Wine a stack overflow in a library is not reliably an exception the program sees (the
        // platform's own test shows one caught in the program itself), and under ThreadSanitizer the
        // recursion is too slow for the limit: an access violation here.
        {faultRun("gray0=crash"),
#else
        {faultRun("gray0=overflow"),
#endif
         2,
         v + "crash in MAG_GetOutputBMPdata on channel 0: after \"Start=1\" nothing more" + crashHint,
         {"FAIL channel 0: the SDK crashed in MAG_GetOutputBMPdata (" + av + ")",
          "SKIP channel 1: the SDK crashed in MAG_GetOutputBMPdata",
          "SKIP channel 4: the SDK crashed in "
          "MAG_GetOutputBMPdata",
          "SKIP stop: the SDK crashed in MAG_GetOutputBMPdata"},
         true},
        // ircapture asks channel 2 only when channels 0 and 1 have no frame.
        {faultRun("gray2=hang", "3=4x4"),
         2,
         v +
             "hang in MAG_GetOutputBMPdata on channel 2: after \"Start=1\" and its lines for channels 0..1, "
             "nothing more" +
             hangHint,
         {"OK   channel 0: gray rc=0 buf=0000000000000000, no frame",
          "OK   channel 1: gray rc=0 buf=0000000000000000, no frame",
          "FAIL channel 2: MAG_GetOutputBMPdata has not returned " + kAfterTheLimit,
          "SKIP channel 3: the SDK hangs in MAG_GetOutputBMPdata"},
         true},
        // ... and never when channel 0 has one: the lines of the channels that answered are kept.
        {faultRun("gray2=crash"),
         2,
         v +
             "save a 160x120 frame from channel 0, but the SDK fails a check: channel 2: the SDK crashed in "
             "MAG_GetOutputBMPdata (" +
             av + ")" + crashHint,
         {"OK   channel 0: gray rc=1 buf=PTR, a 160x120 frame, values ..., which ircapture would take",
          "OK   channel 0 RGB24: rc=1, 57600 bytes, nothing written past them, header unchanged",
          "OK   channel 1: gray rc=0 buf=0000000000000000, no frame",
          "FAIL channel 2: the SDK crashed in MAG_GetOutputBMPdata (" + av + ")",
          "SKIP channel 3: the SDK crashed in MAG_GetOutputBMPdata",
          "SKIP stop: the SDK crashed in MAG_GetOutputBMPdata"},
         true},
#if defined(_WIN32)
        // abort() ends a Windows program with exit status 3.
        {faultRun("rgb24=abort"),
         2,
         v +
             "be ended by the SDK (exit status 3) in MAG_GetOutputBMPdataRGB24 on channel 0, after the 160x120 "
             "frame's size line, having saved nothing" +
             exitHint,
         {"OK   channel 0: gray rc=1 buf=PTR, a 160x120 frame, values ..., which ircapture would take",
          "FAIL channel 0 RGB24: the SDK ended the process in MAG_GetOutputBMPdataRGB24 (exit status 3)"},
         true},
#else
        {faultRun("rgb24=abort"),
         2,
         v +
             "crash in MAG_GetOutputBMPdataRGB24 on channel 0, after the 160x120 frame's size line, having saved "
             "nothing" +
             crashHint,
         {"OK   channel 0: gray rc=1 buf=PTR, a 160x120 frame, values ..., which ircapture would take",
          "FAIL channel 0 RGB24: the SDK crashed in MAG_GetOutputBMPdataRGB24 (signal SIGABRT)",
          "SKIP channel 1: the SDK crashed in MAG_GetOutputBMPdataRGB24"},
         true},
#endif
        {faultRun("stop=hang"),
         2,
         v + "hang in Stop, after saving a 160x120 frame from channel 0" + hangHint,
         {"OK   channel 4: gray rc=0 buf=0000000000000000, no frame",
          "FAIL stop: Stop has not returned " + kAfterTheLimit,
          "total: " + std::to_string(15U + kOwnLinesOk + kLibraryVersionsOk) + " OK, ..."},
         true},
        {faultRun("stop=exit:0"),
         2,
         v + "be ended by the SDK (exit status 0) in Stop, after saving a 160x120 frame from channel 0" + exitHint,
         {"FAIL stop: the SDK ended the process in Stop (exit status 0)"},
         true},
        {faultRun("stop=crash", ""),
         2,
         v + "crash in Stop, after saving nothing" + crashHint,
         {"FAIL channels: no channel 0..4 has a frame", "FAIL stop: the SDK crashed in Stop (" + av + ")"},
         true},
    };
#if defined(_WIN32)
    // Under Wine a crash in a library's start-up code is the loader's to catch: the load fails, with
    // the code of an access violation.
    cases.push_back({faultRun("load=crash"),
                     1,
                     "verdict: ircapture would stop at once with exit status 1: load ThermalSDK.dll: found ",
                     {"FAIL load ThermalSDK.dll: found ...ThermalSDK.dll, a 64-bit x64 Windows library, but its "
                      "start-up code failed as it was loaded (error 998: ",
                      "     try: the SDK fails as it starts: is the camera's driver installed?"},
                     true});
#else
    cases.push_back(
        {faultRun("load=crash"),
         1,
         "verdict: ircapture could not be run at all: it would crash while loading ThermalSDK.dll" + crashHint,
         {"FAIL load ThermalSDK.dll: the SDK crashed while loading ThermalSDK.dll (signal SIGSEGV)",
          "SKIP load CoreSDKLib.dll: the SDK crashed while loading ThermalSDK.dll"},
         true});
#endif
    const auto begin = std::chrono::steady_clock::now();
    const std::vector<Outcome> outcomes = runAll(runsOf(cases));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin);
    recordFigure("ircapture-check setups with a crash or a hang", cases.size());
    // Every row at once: the longest waits the pause and a 1-second limit. A hang that the limit did
    // not end would hold the table far longer.
    EXPECT_LT(seconds.count(), 60);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const CheckCase& test = cases[i];
        const Outcome& outcome = outcomes[i];
        SCOPED_TRACE(test.run.name + "\n" + outcome.result.out + outcome.log);
        expectReport(test, outcome);
        // One FAIL names the fault; nothing was written to the run's folder (no core file either).
        EXPECT_NE(outcome.log.find("fault "), std::string::npos);
        EXPECT_TRUE(folderEntries(outcome.work).empty());
        for (const unsigned long id : hangingProcesses(outcome.log)) {
            EXPECT_TRUE(processEndsWithin(id, 5000)) << "the hanging child " << id << " is still running";
        }
    }
}

#if !defined(_WIN32)
// SIGTERM (or Ctrl+C's SIGINT) on the check while its child hangs ends both, and the report, to a
// file or a pipe, holds every line printed before it. The signal comes once the simulator says its
// call hangs, however long a busy machine or a sanitizer takes to get the child that far.
TEST(CheckProgram, AnInterruptEndsTheChildToo)
{
    ToolRun run = checkRun("interrupted while Start hangs", fullSdk(), {{"SIMCAM_FAULT", "start=hang"}});
    const fs::path report = makeScratchFolder("check-interrupted") / "report.txt";
    run.stdoutPath = report;
    run.signalNumber = SIGTERM;
    ToolRun interrupted = checkRun("Ctrl+C while Start hangs", fullSdk(), {{"SIMCAM_FAULT", "start=hang"}});
    interrupted.signalNumber = SIGINT;
    // What the SDK started in a session of its own, which no Ctrl+C on the terminal reaches, is ended
    // too. Stop hangs, so that the check still runs when the signal comes.
    ToolRun grandchild = checkRun("Ctrl+C after Start started a grandchild", fullSdk(),
                                  {{"SIMCAM_FAULT", "start=grandchild,stop=hang"}});
    grandchild.signalNumber = SIGINT;
    // Once the call hangs and the check has printed the lines before it, to its file or its pipe.
    const std::string exported = "OK   export MAG_GetOutputBMPdataRGB24: in CoreSDKLib.dll\n";
    const auto hangingAndReported = [&exported](const fs::path& file) -> InterruptWhen {
        return [exported, file](unsigned long /*processId*/, const std::string& output, const std::string& log) {
            const std::string printed = file.empty() ? output : readText(file);
            return log.find("hanging pid=") != std::string::npos && printed.find(exported) != std::string::npos;
        };
    };
    std::vector<Outcome> outcomes;
    for (const ToolRun& each : {run, interrupted, grandchild}) {
        outcomes.push_back(runInterrupted(each, hangingAndReported(each.stdoutPath)));
    }
    const int signals[] = {SIGTERM, SIGINT, SIGINT};
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(outcomes[i].log);
        // Ended by the signal itself, once the child is ended: a shell sees the interrupt.
        EXPECT_EQ(outcomes[i].result.signal, signals[i]);
        const std::string out = i == 0 ? readText(report) : outcomes[i].result.out;
        EXPECT_NE(out.find(exported), std::string::npos) << out;
        // The hanging child and the grandchild.
        std::vector<unsigned long> running = hangingProcesses(outcomes[i].log);
        EXPECT_EQ(running.size(), 1U);
        std::size_t grandchildren = 0;
        for (const std::string& line : textLines(outcomes[i].log)) {
            if (line.rfind("grandchild ", 0) == 0) {
                running.push_back(std::stoul(line.substr(11)));
                ++grandchildren;
            }
        }
        EXPECT_EQ(grandchildren, i == 2 ? 1U : 0U);
        for (const unsigned long id : running) {
            EXPECT_TRUE(processEndsWithin(id, 5000)) << "the SDK's process " << id << " is still running";
        }
    }
}
#endif

#if !defined(_WIN32)
// Ctrl+C typed at the terminal signals the whole foreground job, the SDK's process too; SIGTERM to
// the job as well. Either is the user's interrupt, never the SDK's crash: the check ends what the
// SDK started (a grandchild in a session of its own here) and dies by the signal, with the report
// holding the lines printed before it and nothing after: no FAIL, no total, no verdict, and with
// --json nothing at all.
TEST(CheckProgram, AnInterruptAtTheTerminalIsTheUsers)
{
    struct Case {
        ToolRun run;
        InterruptWhen when;
        std::string lastLine;  // the report's last line, when it is known
    };
    const auto inTerminal = [](const std::string& name, const char* fault, int signalNumber, bool json) {
        ToolRun run = checkRun(name, fullSdk(), {{"SIMCAM_FAULT", fault}});
        run.terminal = true;
        run.signalNumber = signalNumber;
        if (json) {
            run.arguments = {"--json"};
        }
        return run;
    };
    const std::string started = "OK   start: Start=1";
    const std::vector<Case> cases = {
        {inTerminal("Ctrl+C in the pause", "start=grandchild", SIGINT, false), oncePrinted(started), started},
        {inTerminal("Ctrl+C in the pause, --json", "start=grandchild", SIGINT, true), onceLogged("Start -> "), ""},
        {inTerminal("SIGTERM to the job in the pause", "start=grandchild", SIGTERM, false), oncePrinted(started),
         started},
        {inTerminal("Ctrl+C in Stop", "stop=hang", SIGINT, false), onceLogged("hanging pid="), ""},
    };
    for (const Case& test : cases) {
        const Outcome outcome = runInterrupted(test.run, test.when);
        SCOPED_TRACE(test.run.name + "\n" + outcome.result.out + outcome.result.err + outcome.log);
        EXPECT_EQ(outcome.result.signal, test.run.signalNumber);
        const std::vector<std::string> lines = textLines(outcome.result.out);
        if (test.run.arguments.empty()) {
            ASSERT_FALSE(lines.empty());
            if (!test.lastLine.empty()) {
                EXPECT_EQ(lines.back(), test.lastLine);
            }
            for (const std::string& line : lines) {
                EXPECT_NE(line.rfind("FAIL", 0), 0U) << line;
                EXPECT_NE(line.rfind("total:", 0), 0U) << line;
                EXPECT_NE(line.rfind("verdict:", 0), 0U) << line;
            }
        } else {
            EXPECT_EQ(outcome.result.out, "");
        }
        for (const std::string& line : textLines(outcome.log)) {
            for (const char* process : {"hanging pid=", "grandchild "}) {
                if (line.rfind(process, 0) == 0) {
                    const unsigned long id = std::stoul(line.substr(std::strlen(process)));
                    EXPECT_TRUE(processEndsWithin(id, 5000)) << line << " is still running";
                }
            }
        }
    }
}

// Ctrl+C while the report's write blocks (a terminal paused with Ctrl+S, a pipe nobody reads) ends
// the check at once, in the middle of the run: here the pipe fills once the start line has come,
// and the signal comes when the check waits in that write.
TEST(CheckProgram, AnInterruptEndsABlockedReport)
{
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer holds a signal back until the thread next calls into the C library through
    // it, which a thread blocked in the C library's own write never does.
    GTEST_SKIP() << "ThreadSanitizer delays signals during a blocked write";
#endif
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    ToolRun run = checkRun("Ctrl+C in a blocked write", fullSdk());
    // A file description of the check's own, blocking, on the same pipe.
    run.stdoutPath = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(ends[1]);
    run.signalNumber = SIGINT;
    std::string read;
    bool full = false;
    const auto blocked = [&](unsigned long id, const std::string& /*output*/, const std::string& /*log*/) {
        char buffer[4096];
        ssize_t got = 0;
        while (!full && (got = ::read(ends[0], buffer, sizeof buffer)) > 0) {
            read.append(buffer, static_cast<std::size_t>(got));
        }
        if (!full && read.find("OK   start:") != std::string::npos) {
            fcntl(ends[1], F_SETFL, O_NONBLOCK);
            const std::string filler(4096, '.');
            while (write(ends[1], filler.data(), filler.size()) > 0) {
            }
            full = true;
        }
        // The kernel function the process waits in: pipe_write, or anon_pipe_write.
        return full && readText("/proc/" + std::to_string(id) + "/wchan").find("pipe_write") != std::string::npos;
    };
    const Outcome outcome = runInterrupted(run, blocked);
    close(ends[0]);
    close(ends[1]);
    SCOPED_TRACE(read + outcome.log);
    EXPECT_EQ(outcome.result.signal, SIGINT);
    EXPECT_EQ(read.find("verdict:"), std::string::npos);
}
#endif

// A mistyped option or an argument too many is refused as Unix tools refuse it: the usage on
// standard error, status 64, nothing on standard output and no SDK call.
TEST(CheckProgram, RefusesAnUnknownArgument)
{
    const std::vector<std::vector<std::string>> commandLines = {{"--jsn"},
                                                                {"--json", "--json"},
                                                                {"report.txt"},
                                                                {"--help", "x"},
                                                                {"--help", "--bogus"},
                                                                {"--html"},
                                                                {"--html", "--json"},
                                                                {"--html", ""},
                                                                {"--html", "a.html", "--html", "b.html"},
                                                                {"--watch"},
                                                                {"--watch", "0"},
                                                                {"--watch", "-5"},
                                                                {"--watch", "abc"},
                                                                {"--watch", "1x"},
                                                                {"--watch", "9"},
                                                                {"--watch", "8d"},
                                                                {"--watch", "10 s"},
                                                                {"--watch", "1.5h"},
                                                                {"--watch", "10", "--watch", "10"},
                                                                {"--compare"},
                                                                {"--compare", "--json"},
                                                                {"--compare", ""},
                                                                {"--compare", "a.json", "--compare", "b.json"}};
    std::vector<ToolRun> runs;
    for (const std::vector<std::string>& arguments : commandLines) {
        ToolRun run = checkRun(arguments[0], fullSdk());
        run.arguments = arguments;
        runs.push_back(run);
    }
    const std::vector<Outcome> outcomes = runAll(runs);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const ChildResult& result = outcomes[i].result;
        SCOPED_TRACE(runs[i].name + "\n" + result.out + result.err);
        EXPECT_EQ(result.status, 64);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("usage: ircapture-check"), std::string::npos);
        EXPECT_EQ(outcomes[i].log, "");
    }
}

// A REPORT.json that is no check's document of this schema is refused before the SDK is loaded:
// status 64, one line on standard error that names the file (shown as any outside text) and why,
// nothing on standard output. One that is, through a link or a pipe, is compared with.
TEST(CheckProgram, ComparesOnlyWithACheckDocument)
{
    const fs::path corpus = IRCAPTURE_COMPARE_CORPUS;
    const std::string healthy = readText(corpus / "healthy.json");
    const std::string madeAt = nlohmann::json::parse(healthy, nullptr, false).value("madeAt", "");
    const std::string document = R"("program": {"name": "ircapture-check", "version": "1.0.0"})";
    struct Case {
        std::string file;
        std::string content;  // written to the file in the run's current folder, when not empty
        std::string reason;   // empty: compared with
    };
    std::vector<Case> cases = {
        {"missing.json", "", "No such file or directory"},
        {"not-json.txt", "ircapture-check: all OK\n", "not JSON"},
        {"object.json", "{}", "not a document of ircapture-check --json"},
        {"array.json", "[]", "not a document of ircapture-check --json"},
        {"other.json", R"({"program": {"name": "other"}})", "not a document of ircapture-check --json"},
        {"schema-1.json", "{" + document + R"(, "schema": 1})", "schema 1, where this ircapture-check reads schema 2"},
        {"control\x01name.json", "{}", "not a document of ircapture-check --json"},
        // At the limit: 16 MiB of "[" is refused before it is parsed, as a byte more is unread.
        {"deep.json", std::string(kOtherReportMaxBytes, '['),
         "nested deeper than 64 levels, no report of ircapture-check"},
        {"big.json", "", "over 16 MiB, no report of ircapture-check"},
        // A report padded to the limit is read whole.
        {"padded.json", healthy + std::string(kOtherReportMaxBytes - healthy.size(), ' '), ""},
    };
#if !defined(_WIN32)
    cases.push_back({"folder", "", "Is a directory"});
    cases.push_back({"unreadable.json", healthy, "Permission denied"});
    cases.push_back({"link.json", "", ""});
    cases.push_back({"report.fifo", "", ""});
#endif
    std::vector<ToolRun> runs;
    for (const Case& test : cases) {
        ToolRun run = checkRun("--compare " + test.file, fullSdk());
        run.arguments = {"--compare", test.file};
        runs.push_back(run);
    }
    std::vector<std::thread> writers;
    bool unreadableRead = false;  // as root, a file of mode 000 is read all the same: no refusal to see
    const std::vector<Outcome> outcomes = runAll(runs, [&](const ToolRun& run, const fs::path& work) {
        const Case& test = cases[static_cast<std::size_t>(&run - runs.data())];
        const fs::path path = work / test.file;
        if (!test.content.empty()) {
            writeBytes(path, std::vector<std::uint8_t>(test.content.begin(), test.content.end()));
        }
        if (test.file == "big.json") {
            writeBytes(path, {});
            fs::resize_file(path, kOtherReportMaxBytes + 1);  // sparse: quickly made
        }
#if !defined(_WIN32)
        if (test.file == "folder") {
            fs::create_directory(path);
        }
        if (test.file == "unreadable.json") {
            fs::permissions(path, fs::perms::none);
            std::FILE* opened = std::fopen(path.string().c_str(), "rb");
            unreadableRead = opened != nullptr;
            if (opened != nullptr) {
                std::fclose(opened);
            }
        }
        if (test.file == "link.json") {
            writeBytes(work / "healthy.json", std::vector<std::uint8_t>(healthy.begin(), healthy.end()));
            fs::create_symlink("healthy.json", path);
        }
        if (test.file == "report.fifo") {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            // Opened when the check opens its end; written in pieces, as a program writes.
            writers.emplace_back([path, healthy] {
                const int fifo = open(path.c_str(), O_WRONLY);
                for (std::size_t at = 0; fifo >= 0 && at < healthy.size(); at += 1000) {
                    const std::size_t piece = std::min<std::size_t>(1000, healthy.size() - at);
                    EXPECT_EQ(write(fifo, healthy.data() + at, piece), static_cast<ssize_t>(piece));
                }
                close(fifo);
            });
        }
#endif
    });
#if !defined(_WIN32)
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].file == "report.fifo") {
            // A check that never opened the pipe would leave its writer waiting: open it here.
            const int unblock = open((outcomes[i].work / cases[i].file).c_str(), O_RDONLY | O_NONBLOCK);
            for (std::thread& writer : writers) {
                writer.join();
            }
            close(unblock);
        }
    }
#endif
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& test = cases[i];
        const ChildResult& result = outcomes[i].result;
        SCOPED_TRACE(test.file + "\n" + result.out + result.err);
        if (test.file == "unreadable.json" && unreadableRead) {
            continue;
        }
        if (!test.reason.empty()) {
            EXPECT_EQ(result.status, 64);
            EXPECT_EQ(result.out, "");
            const bool control = test.file == "control\x01name.json";
            const std::string line = "ircapture-check: cannot compare with " +
                                     (control ? std::string("control\\x01name.json") : test.file) + ": ";
            // One line (which the Windows runtime ends with CR LF). Windows allows no control character
            // in a file's name: there the reason is the system's, whether or not Wine made the file.
            const std::vector<std::string> lines = textLines(result.err);
            ASSERT_EQ(lines.size(), 1U);
#if defined(_WIN32)
            const bool systemsReason = control;
#else
            const bool systemsReason = false;
#endif
            if (systemsReason) {
                EXPECT_EQ(lines[0].rfind(line, 0), 0U);
            } else {
                EXPECT_EQ(lines[0], line + test.reason);
            }
            EXPECT_EQ(outcomes[i].log, "");
            continue;
        }
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        const std::vector<std::string> lines = textLines(result.out);
        const std::string compared = "compare: with " + test.file + ", made " + madeAt + " by ircapture-check 1.0.0";
        EXPECT_NE(std::find(lines.begin(), lines.end(), compared), lines.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "differs: ThermalSDK.dll folder: there /tmp/x/sdk, here " +
                                (outcomes[i].work.parent_path() / "sdk").string()),
                  lines.end());
    }
}

// --json on docs/ircapture-check.md's setups: a document that parses, whose checks count what the text's total
// says, with the text's verdict and exit status.
TEST(CheckProgram, TheJsonDocumentAgreesWithTheText)
{
    const std::vector<fs::path> sdk = fullSdk();
    const std::vector<ToolRun> setups = {
        checkRun("healthy", sdk),
        checkRun("missing library", {simulatorLibrary("CoreSDKLib.dll")}),
        checkRun("no frame", sdk, {{"SIMCAM_CHANNELS", ""}, {"IRCAPTURE_CHECK_LIMIT_MS", kTestLimitMs}}),
        checkRun("crash", sdk, {{"SIMCAM_FAULT", "start=crash"}}),
        checkRun("hang", sdk, {{"SIMCAM_FAULT", "start=hang"}, {"IRCAPTURE_CHECK_LIMIT_MS", kTestLimitMs}}),
    };
    std::vector<ToolRun> runs;
    for (const ToolRun& setup : setups) {
        runs.push_back(setup);
        ToolRun asJson = setup;
        asJson.name += " --json";
        asJson.arguments = {"--json"};
        runs.push_back(asJson);
    }
    const std::vector<Outcome> outcomes = runAll(runs);
    for (std::size_t i = 0; i < setups.size(); ++i) {
        const ChildResult& text = outcomes[2 * i].result;
        const ChildResult& document = outcomes[2 * i + 1].result;
        SCOPED_TRACE(setups[i].name + "\n" + text.out + "\n" + document.out);
        EXPECT_EQ(document.status, text.status);
        EXPECT_EQ(document.err, "");
        const nlohmann::json parsed = nlohmann::json::parse(document.out, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << "not JSON";
        const std::vector<std::string> lines = textLines(text.out);
        ASSERT_GE(lines.size(), 2U);
        unsigned counts[4] = {};
        const char* const words[] = {"OK", "WARN", "FAIL", "SKIP"};
        for (const nlohmann::json& check : parsed["checks"]) {
            for (int w = 0; w < 4; ++w) {
                counts[w] += check["status"] == words[w] ? 1U : 0U;
            }
        }
        EXPECT_EQ(lines[lines.size() - 2], "total: " + std::to_string(counts[0]) + " OK, " + std::to_string(counts[1]) +
                                               " WARN, " + std::to_string(counts[2]) + " FAIL, " +
                                               std::to_string(counts[3]) + " SKIP");
        for (int w = 0; w < 4; ++w) {
            EXPECT_EQ(parsed["totals"][words[w]], counts[w]) << words[w];
        }
        const nlohmann::json& verdict = parsed["verdict"];
        EXPECT_EQ(lines.back(), "verdict: " + verdict["text"].get<std::string>() +
                                    (verdict["try"].is_null() ? "" : "; try: " + verdict["try"].get<std::string>()));
        EXPECT_EQ(parsed["exitStatus"], text.status);
    }
}

#if !defined(_WIN32)
// An SDK that works against the check's own process: closes its connection, floods it, leaves its
// process group and hangs, or starts a grandchild in a session of its own. The check names what
// happened, never waits for ever, and leaves nothing of the SDK's running.
TEST(CheckProgram, TheSdksProcessIsEndedWhateverItDoes)
{
    struct Case {
        const char* fault;
        int status;
        std::vector<std::string> lines;
        std::string verdict;
    };
    const std::string notExamined = "verdict: the running SDK could not be examined: ";
    const std::vector<Case> cases = {
        {"start=close-fds",
         2,
         {"FAIL start: the SDK closed the check's connection in Start",
          "     try: the SDK closes files that are not its own",
          "SKIP delegate: the SDK closed the check's connection in Start"},
         notExamined + "the SDK closed the check's connection in Start; try: "},
        {"start=flood",
         2,
         {"FAIL start: the SDK wrote more than 64 KiB without a line end into the check's connection in Start"},
         notExamined + "the SDK wrote more than 64 KiB without a line end into the check's connection in Start"},
        {"start=leave-group-hang",
         2,
         {"FAIL start: Start has not returned " + kAfterTheLimit},
         "verdict: ircapture would hang in Start, before its first line"},
        {"start=grandchild",
         0,
         {"OK   start: Start=1"},
         "verdict: ircapture would save a 160x120 frame from channel 0"},
    };
    std::vector<ToolRun> runs;
    runs.reserve(cases.size());
    for (const Case& test : cases) {
        runs.push_back(checkRun(test.fault, fullSdk(),
                                {{"SIMCAM_FAULT", test.fault}, {"IRCAPTURE_CHECK_LIMIT_MS", kTestLimitMs}}));
    }
    const std::vector<Outcome> outcomes = runAll(runs);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& test = cases[i];
        const Outcome& outcome = outcomes[i];
        SCOPED_TRACE(std::string(test.fault) + "\n" + outcome.result.out + outcome.log);
        EXPECT_EQ(outcome.result.status, test.status);
        const std::vector<std::string> lines = textLines(outcome.result.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(test.verdict, 0), 0U) << lines.back();
        for (const std::string& expected : test.lines) {
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                    [&expected](const std::string& line) { return matches(line, expected); }))
                << "no line matches: " << expected;
        }
        // Whatever of the SDK's was still running has been ended with the check.
        for (const std::string& line : textLines(outcome.log)) {
            for (const char* started : {"hanging pid=", "grandchild "}) {
                if (line.rfind(started, 0) == 0) {
                    const unsigned long id = std::stoul(line.substr(std::strlen(started)));
                    EXPECT_TRUE(processEndsWithin(id, 1000)) << line << " is still running";
                }
            }
        }
    }
}

// Time the check was stopped (Ctrl+Z, or SIGSTOP to its group) counts towards no limit and no rate:
// stopped in the pause for most of it, and natively for longer than the tests' limit of its margin,
// it still finds the camera's rate and a healthy run.
TEST(CheckProgram, TimeStoppedIsNotCounted)
{
    ToolRun run = checkRun("stopped in the pause", fullSdk(), {{"IRCAPTURE_CHECK_LIMIT_MS", kTestLimitMs}});
    run.ownProcessGroup = true;
    bool stopped = false;
    const Outcome outcome = runWatched(run, [&stopped](const std::string& output, std::intptr_t process) {
        if (!stopped && output.find("OK   start: ") != std::string::npos) {
            stopped = true;
            kill(-static_cast<pid_t>(process), SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            kill(-static_cast<pid_t>(process), SIGCONT);
        }
    });
    SCOPED_TRACE(outcome.result.out);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(outcome.result.status, 0);
    const std::vector<std::string> lines = textLines(outcome.result.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "verdict: ircapture would save a 160x120 frame from channel 0");
    // The simulator's 25 frames a second, give or take the time a stop is counted as and what a busy
    // machine loses; counted over the time stopped as well, it would be far fewer.
    const auto delegate = std::find_if(lines.begin(), lines.end(),
                                       [](const std::string& line) { return line.rfind("OK   delegate: ", 0) == 0; });
    ASSERT_NE(delegate, lines.end());
    // "OK   delegate: called N times in M ms (...)"
    const std::string& line = *delegate;
    const std::size_t times = line.find(" times in ");
    const std::size_t ms = line.find(" ms (");
    unsigned calls = 0;
    unsigned milliseconds = 0;
    ASSERT_TRUE(times != std::string::npos && ms != std::string::npos &&
                parseNumber(std::string_view(line).substr(22, times - 22), 0U, 100000U, calls) &&
                parseNumber(std::string_view(line).substr(times + 10, ms - times - 10), 1U, 100000U, milliseconds))
        << line;
    EXPECT_GE(milliseconds, kStartWaitMs);
    EXPECT_GE(calls * 1000U / milliseconds, 15U) << *delegate;
    EXPECT_LE(calls * 1000U / milliseconds, 35U) << *delegate;
}

// With `stty tostop`, a terminal stops a process of a background group that writes to it: the SDK's
// process must not be one, so an SDK that prints as it starts is checked as ircapture runs it.
TEST(CheckProgram, AnSdkThatWritesToTheTerminalIsNotStopped)
{
    // A terminal is what the test is about: `script` lends one, through the shell.
    if (std::system("script -qec true /dev/null >/dev/null 2>&1") != 0) {  // NOLINT(cert-env33-c)
        GTEST_SKIP() << "no terminal can be had here (script)";
    }
    const fs::path folder = makeScratchFolder("check-tostop");
    const fs::path report = folder / "report.txt";
    const std::string command = "cd '" + folder.string() + "' && LD_LIBRARY_PATH='" +
                                simulatorLibrary("ThermalSDK.dll").parent_path().string() +
                                "' SIMCAM_FAULT=start=print script -qec \"stty tostop; '" + kCheckProgram.string() +
                                "' > '" + report.string() + "'\" /dev/null > /dev/null 2>&1";
    const int status = std::system(command.c_str());  // NOLINT(cert-env33-c)
    const std::vector<std::string> lines = textLines(readText(report));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "verdict: ircapture would save a 160x120 frame from channel 0") << readText(report);
    EXPECT_EQ(status, 0);
}
#endif

}  // namespace
