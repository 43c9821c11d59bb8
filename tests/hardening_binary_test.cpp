// The real ircapture where only a real process shows the fault: links planted at names made of
// the process id, a report to a full device or a pipe nobody reads, a signal in the
// middle of the run, an SDK that moves the current folder. All runs start together, so the
// 3-second pause is waited once.
#include "sdk/contract.h"
#include "test_support.h"
#include "tool_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#if !defined(_WIN32)
#include <csignal>
#endif

namespace fs = std::filesystem;

namespace {

// ThermalSDK.dll and CoreSDKLib.dll that move the current folder as they are loaded, which the
// simulator does not do (it moves it in Start, with SIMCAM_CHDIR).
const fs::path kStandIn = IRCAPTURE_STANDIN_DIR;
const std::string kGray = kGrayFile;
const std::string kRgb = kRgbFile;
const std::vector<std::uint8_t> kEarlierGray(7, 0x5A);
const std::vector<std::uint8_t> kEarlierRgb(11, 0xA5);
const std::vector<std::uint8_t> kVictim = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};

std::vector<std::uint8_t> standInGray()
{
    std::vector<std::uint8_t> bytes(12);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    return bytes;
}

std::vector<std::uint8_t> standInRgb()
{
    std::vector<std::uint8_t> bytes(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    return bytes;
}

// The process id the next child is likely to get, natively; none elsewhere.
long nextPidGuess()
{
#if defined(_WIN32)
    return -1;
#endif
    std::ifstream in("/proc/sys/kernel/ns_last_pid");
    long last = -1;
    in >> last;
    return last;
}

// How the run's folder must look afterwards.
enum class Files { RampPair, StandInPair, Earlier };

struct Case {
    ToolRun run;
    int status;
    std::string err;    // exactly, or up to a final "*"
    bool plantLinks;    // links to an outside file at "<name>.<pid>.tmp"
    bool stopLogged;    // the simulator logged Stop
    fs::path moveTo{};  // the SDK moves the current folder here
    Files files = Files::RampPair;
    int signal = 0;  // natively: the signal that ends the run, 0 when the tool itself ends it
};

const std::vector<std::pair<std::string, std::string>> kRamp = {{"SIMCAM_SCENE", "ramp"},
                                                                {"SIMCAM_CHANNELS", "0=160x120"}};

#if !defined(_WIN32)
// Under a sanitizer a busy machine may take more than a second to start the tool and install its
// handler; the pause starts after that, so a later signal still falls into it.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
const unsigned kSignalIntoThePauseMs = 2500;
#else
const unsigned kSignalIntoThePauseMs = 1000;
#endif
#endif

ToolRun movedAtLoadRun(const std::string& name, const fs::path& moveTo)
{
    ToolRun run{name, {}, {{"STANDIN_CHDIR", moveTo.string()}}};
    run.sdkFolder = kStandIn;
    return run;
}

ToolRun movedAtStartRun(const std::string& name, const fs::path& moveTo)
{
    std::vector<std::pair<std::string, std::string>> settings = kRamp;
    settings.emplace_back("SIMCAM_CHDIR", moveTo.string());
    return ToolRun{name, fullSdk(), settings};
}

TEST(HardenedRun, PlantedLinksLostReportsSignalsAndAMovingSdk)
{
    const fs::path outside = makeScratchFolder("victim") / "victim.bin";
    writeBytes(outside, kVictim);
    const fs::path movedAtLoad = makeScratchFolder("moved-at-load");
    const fs::path movedAtStart = makeScratchFolder("moved-at-start");

    std::vector<Case> cases = {
        {{"planted links", fullSdk(), kRamp}, 0, "", true, true},
        {movedAtLoadRun("sdk moves the folder when loaded", movedAtLoad), 0, "", false, false, movedAtLoad,
         Files::StandInPair},
        {movedAtStartRun("sdk moves the folder in Start", movedAtStart), 0, "", false, true, movedAtStart},
    };
    ToolRun readerless{"report to a pipe without a reader", fullSdk(), kRamp};
    readerless.stdoutToReaderlessPipe = true;
#if defined(_WIN32)
    // The C runtime's reason for a write to a closed pipe varies; the line and status do not.
    cases.push_back({readerless, 3, "ircapture: cannot write the report: *", false, true});
#else
    cases.push_back({readerless, 3, "ircapture: cannot write the report: Broken pipe\n", false, true});
    ToolRun full{"report to a full device", fullSdk(), kRamp};
    full.stdoutPath = "/dev/full";
    cases.push_back({full, 3, "ircapture: cannot write the report: No space left on device\n", false, true});
    // Into the 3-second pause: the run ends at once, by the signal itself (a shell shows 128 + its
    // number), and the earlier files stay as they were.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ToolRun interrupted{"signal " + std::to_string(signal), fullSdk(), kRamp};
        interrupted.signalNumber = signal;
        interrupted.signalAfterMs = kSignalIntoThePauseMs;
        cases.push_back({interrupted, 128 + signal, "", false, false, {}, Files::Earlier, signal});
    }
#endif

    const long pidGuess = nextPidGuess();
    const std::vector<Outcome> outcomes = runAll(runsOf(cases), [&](const ToolRun& run, const fs::path& work) {
        writeBytes(work / kGray, kEarlierGray);
        writeBytes(work / kRgb, kEarlierRgb);
        const auto test =
            std::find_if(cases.begin(), cases.end(), [&run](const Case& c) { return c.run.name == run.name; });
        if (test->plantLinks && pidGuess > 0) {
            // A temporary name made of the pid, "<name>.<pid>.tmp", can be guessed: links at the
            // pids the next children are likely to get, pointing outside the folder.
            for (long pid = pidGuess + 1; pid <= pidGuess + 400; ++pid) {
                for (const std::string& name : {kGray, kRgb}) {
                    fs::create_symlink(outside, work / (name + "." + std::to_string(pid) + ".tmp"));
                }
            }
        }
    });

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& test = cases[i];
        const Outcome& outcome = outcomes[i];
        SCOPED_TRACE(test.run.name);
        EXPECT_EQ(outcome.result.status, test.status);
        EXPECT_EQ(outcome.result.signal, test.signal);
        EXPECT_EQ(outcome.log.find("BREACH"), std::string::npos) << outcome.log;
        if (!test.err.empty() && test.err.back() == '*') {
            const std::vector<std::string> lines = textLines(outcome.result.err);
            ASSERT_EQ(lines.size(), 1U) << outcome.result.err;
            EXPECT_EQ(lines[0].rfind(test.err.substr(0, test.err.size() - 1), 0), 0U) << lines[0];
        } else {
            EXPECT_EQ(outcome.result.err, test.err);
        }
        const std::vector<std::string> calls = loggedCalls(outcome.log);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Stop"), test.stopLogged ? 1 : 0) << outcome.log;
        switch (test.files) {
        case Files::RampPair:
            EXPECT_EQ(readBytes(outcome.work / kGray), rampGray(std::size_t{160} * 120));
            EXPECT_EQ(readBytes(outcome.work / kRgb), rampRgb(std::size_t{160} * 120));
            break;
        case Files::StandInPair:
            EXPECT_EQ(readBytes(outcome.work / kGray), standInGray());
            EXPECT_EQ(readBytes(outcome.work / kRgb), standInRgb());
            EXPECT_EQ(withoutPointers(outcome.result.out),
                      "Start=1\nchan 0 gray rc=1 buf=PTR\n  dev w=4 h=3\n  RGB24 rc=1\n  saved gray=4x3 rgb\ndone\n");
            break;
        case Files::Earlier:
            EXPECT_EQ(readBytes(outcome.work / kGray), kEarlierGray);
            EXPECT_EQ(readBytes(outcome.work / kRgb), kEarlierRgb);
            break;
        }
        // Nothing but the two files and the planted links: no temporary file left anywhere.
        std::size_t others = 0;
        for (const std::string& name : folderEntries(outcome.work)) {
            if (name == kGray || name == kRgb) {
                continue;
            }
            ++others;
            EXPECT_TRUE(test.plantLinks && fs::is_symlink(outcome.work / name)) << name;
        }
        EXPECT_EQ(others, test.plantLinks && pidGuess > 0 ? 800U : 0U);
        if (!test.moveTo.empty()) {
            EXPECT_EQ(folderEntries(test.moveTo), std::vector<std::string>{});
            // The simulator did move it (the stand-in aborts when it cannot).
            EXPECT_TRUE(!test.stopLogged || outcome.log.find("chdir ") != std::string::npos) << outcome.log;
        }
    }
    EXPECT_EQ(readBytes(outside), kVictim);
}

// Started with standard output closed, a program must not let the next file opened (here the SDK's
// own, opened in Start and kept open to Stop) take its place: the report would go into that file
// and pass for written. Each program opens the null device there first and counts the report as
// lost, keeping a status that already tells a failure.
TEST(HardenedRun, ClosedStandardOutputIsALostReportAndNoFileTakesItsPlace)
{
    struct ClosedCase {
        ToolRun run;
        int status;
        std::string err;
        bool sdkFile;  // the stand-in SDK writes a file of its own
    };
    std::vector<ClosedCase> cases;
    std::vector<fs::path> sdkFiles;
    const auto closedRun = [&sdkFiles](const std::string& name, const fs::path& program) {
        ToolRun run{name, {}, {}};
        run.sdkFolder = kStandIn;
        run.program = program;
        run.stdoutClosed = true;
        sdkFiles.push_back(makeScratchFolder("sdk-own-file") / "own.txt");
        run.settings.emplace_back("STANDIN_OPEN_IN_START", sdkFiles.back().string());
        return run;
    };
    cases.push_back(
        {closedRun("ircapture", programPath()), 3, "ircapture: cannot write the report: Bad file descriptor\n", true});
    // The stand-in never calls the delegate: the check fails, and that status stays.
    cases.push_back({closedRun("ircapture-check", IRCAPTURE_CHECK_PROGRAM), 2,
                     "ircapture-check: cannot write the report: Bad file descriptor\n", true});
#if defined(IRCAPTURE_PNG_PROGRAM)
    // ircapture-png's own files are what would take the place here.
    ToolRun png = closedRun("ircapture-png", IRCAPTURE_PNG_PROGRAM);
    png.arguments = {"4x3"};
    cases.push_back({png, 4, "ircapture-png: cannot write the report: Bad file descriptor\n", false});
#endif
    const std::vector<Outcome> outcomes = runAll(runsOf(cases), [](const ToolRun& run, const fs::path& work) {
        if (run.name == "ircapture-png") {
            writeBytes(work / kGray, standInGray());
            writeBytes(work / kRgb, standInRgb());
        }
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ClosedCase& test = cases[i];
        const Outcome& outcome = outcomes[i];
        SCOPED_TRACE(test.run.name);
        EXPECT_EQ(outcome.result.status, test.status);
        EXPECT_EQ(outcome.result.signal, 0);
        // Windows' text mode ends lines with CR LF. There the C runtime fails each write to the
        // missing stream, whose reason is not always the same.
        const std::string err = withoutPointers(outcome.result.err);
#if defined(_WIN32)
        EXPECT_EQ(textLines(err).size(), 1U) << err;
        EXPECT_EQ(err.rfind(test.err.substr(0, test.err.find(": cannot write the report: ") + 27), 0), 0U) << err;
#else
        EXPECT_EQ(err, test.err);
#endif
        if (test.sdkFile) {
            EXPECT_EQ(textLines(readText(sdkFiles[i])), std::vector<std::string>{"the SDK's own line"});
        }
        // The files are whole and the folder holds nothing else; the check saves none.
        std::vector<std::string> expected;
        if (test.run.name == "ircapture") {
            expected = {kGray, kRgb};
        } else if (test.run.name == "ircapture-png") {
            expected = {kGray, "official_gray3.png", kRgb, "official_rgb3.png"};
        }
        EXPECT_EQ(folderEntries(outcome.work), expected);
        if (!expected.empty()) {
            EXPECT_EQ(readBytes(outcome.work / kGray), standInGray());
            EXPECT_EQ(readBytes(outcome.work / kRgb), standInRgb());
        }
    }
}

#if !defined(_WIN32)
// What a user sees of signals and streams, through the real programs, all started at once: Ctrl+C
// on a shell loop stops the loop, not only the run; a SIGHUP ignored from the start (nohup) stays
// ignored; a report going to a file holds every line printed before the SDK crashed; and an SDK
// that gives the held output folder's descriptor to a folder of its own does not get the files.
TEST(HardenedRun, ShellLoopsNohupACrashAndAnSdkThatTakesTheFolder)
{
    struct Row {
        ToolRun run;
        std::function<void(const Outcome&)> expect;
    };
    std::vector<Row> rows;
    const auto savedRamp = [](const Outcome& outcome) {
        EXPECT_EQ(outcome.result.status, 0);
        EXPECT_EQ(outcome.result.signal, 0);
        EXPECT_EQ(outcome.result.err, "");
        EXPECT_EQ(textLines(outcome.result.out).back(), "done") << outcome.result.out;
        EXPECT_EQ(folderEntries(outcome.work), (std::vector<std::string>{kGray, kRgb}));
        EXPECT_EQ(readBytes(outcome.work / kGray), rampGray(std::size_t{160} * 120));
        EXPECT_EQ(readBytes(outcome.work / kRgb), rampRgb(std::size_t{160} * 120));
    };

    // bash, not dash: dash ends on the terminal's SIGINT itself whatever its child does, while bash
    // waits to see how the child ended and goes on with the loop when the child says it handled
    // the interrupt (an exit status, even 130).
    for (const fs::path& program : {programPath(), fs::path(IRCAPTURE_CHECK_PROGRAM)}) {
        ToolRun loop{"Ctrl+C on a shell loop of " + program.filename().string(), fullSdk(), kRamp};
        loop.program = "/bin/bash";
        loop.arguments = {"-c", "for i in 1 2 3; do \"$0\"; done", program.string()};
        loop.ownProcessGroup = true;
        loop.signalNumber = SIGINT;
        loop.signalAfterMs = kSignalIntoThePauseMs;
        rows.push_back({loop, [](const Outcome& outcome) {
                            EXPECT_EQ(outcome.result.signal, SIGINT);
                            // One run: its first line once, and the SDK started once at most.
                            const std::vector<std::string> lines = textLines(outcome.result.out);
                            ASSERT_FALSE(lines.empty());
                            EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[0]), 1) << outcome.result.out;
                            const std::vector<std::string> calls = loggedCalls(outcome.log);
                            EXPECT_LE(std::count(calls.begin(), calls.end(), "Start"), 1) << outcome.log;
                        }});
    }

    ToolRun nohup{"SIGHUP ignored from the start (nohup)", fullSdk(), kRamp};
    nohup.program = "/usr/bin/nohup";
    nohup.arguments = {programPath().string()};
    nohup.signalNumber = SIGHUP;
    nohup.signalAfterMs = kSignalIntoThePauseMs;
    rows.push_back({nohup, savedRamp});

    ToolRun crash{"a crash in the RGB24 call, the report to a file",
                  fullSdk(),
                  {{"SIMCAM_CHANNELS", "1=4x4"}, {"SIMCAM_FAULT", "rgb24=crash"}}};
    rows.push_back({crash, [](const Outcome& outcome) {
                        // Not by the signal itself under a sanitizer, which reports the crash and exits.
                        EXPECT_NE(outcome.result.status, 0);
                        EXPECT_EQ(withoutPointers(outcome.result.out),
                                  "Start=1\nchan 0 gray rc=0 buf=0000000000000000\nchan 1 gray rc=1 buf=PTR\n"
                                  "  dev w=4 h=4\n");
                    }});

    // The simulator opens TMPDIR's folder in Start, once it has closed every descriptor above 2.
    const fs::path elsewhere = makeScratchFolder("sdk-opened-this");
    std::vector<std::pair<std::string, std::string>> taking = kRamp;
    taking.emplace_back("SIMCAM_FAULT", "start=close-fds-open-folder");
    taking.emplace_back("TMPDIR", elsewhere.string());
    rows.push_back({{"the SDK takes the held folder's descriptor", fullSdk(), taking}, [&](const Outcome& outcome) {
                        savedRamp(outcome);
                        EXPECT_EQ(folderEntries(elsewhere), std::vector<std::string>{});
                    }});

    const std::vector<Outcome> outcomes = runAll(runsOf(rows));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].run.name);
        rows[i].expect(outcomes[i]);
    }
}

// An SDK that ends its own process by SIGTERM has failed in that call: the check judges it, and does
// not take it for the user's interrupt, which would end the check with no verdict.
TEST(HardenedRun, AnSdkEndingItselfBySignalIsJudged)
{
    ToolRun run{"SIGTERM raised in Start", {}, {{"STANDIN_TERMINATE_IN_START", "1"}}};
    run.sdkFolder = kStandIn;
    run.program = IRCAPTURE_CHECK_PROGRAM;
    const Outcome outcome = runAll({run})[0];
    SCOPED_TRACE(outcome.result.out);
    EXPECT_EQ(outcome.result.signal, 0);
    EXPECT_EQ(outcome.result.status, 2);
    EXPECT_NE(outcome.result.out.find("(signal SIGTERM)"), std::string::npos);
    EXPECT_NE(outcome.result.out.find("\nverdict: "), std::string::npos);
}

// Lines an SDK writes into the check's connection (the first write-only pipe it finds) are not
// taken for the child's, however well-formed: neither a healthy end written in Stop, which then
// hangs, nor a whole healthy check written in Start, which then crashes.
TEST(HardenedRun, LinesTheSdkWritesIntoTheChecksConnectionAreNotAnswers)
{
    const struct {
        const char* forge;
        std::string fail;
    } cases[] = {
        {"start", "FAIL start: the SDK wrote into the check's connection in Start"},
        {"stop", "FAIL stop: the SDK wrote into the check's connection in Stop"},
    };
    std::vector<ToolRun> runs;
    for (const auto& test : cases) {
        ToolRun run{test.forge, {}, {{"STANDIN_FORGE", test.forge}}};
        // Stop hangs after its lines: a short limit, but long enough for a loaded machine's
        // sanitizer build to load the stand-in in.
        if (std::string(test.forge) == "stop") {
            run.settings.emplace_back("IRCAPTURE_CHECK_LIMIT_MS", "3000");
        }
        run.sdkFolder = kStandIn;
        run.program = IRCAPTURE_CHECK_PROGRAM;
        runs.push_back(run);
    }
    const std::vector<Outcome> outcomes = runAll(runs);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i].name + "\n" + outcomes[i].result.out);
        const std::vector<std::string> lines = textLines(outcomes[i].result.out);
        EXPECT_EQ(outcomes[i].result.status, 2);
        EXPECT_NE(std::find(lines.begin(), lines.end(), cases[i].fail), lines.end());
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.rfind("OK   stop", 0) == 0; }),
                  0);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("verdict: the running SDK could not be examined: the SDK wrote into the check's "
                                     "connection in ",
                                     0),
                  0U);
    }
}
#endif

}  // namespace
