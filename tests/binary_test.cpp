// The real ircapture against the simulated SDK: binding, whole runs, what a watcher sees during the
// pause, and failed saves. Each test starts its runs together, so the 3-second pause is waited once
// per test, not once per run.
#include "test_support.h"
#include "tool_runs.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kLoads = {"load ThermalSDK.dll", "load CoreSDKLib.dll"};

TEST(Binding, FailsSilentlyWithoutBothLibrariesAndLoudlyWithoutAnExport)
{
    struct Case {
        ToolRun run;
        std::string err;
        std::vector<std::string> calls;
    };
    std::vector<Case> cases = {
        {{"thermal missing", {simulatorLibrary("CoreSDKLib.dll"), simulatorLibrary("SimCamera.dll")}, {}},
         "",
         {"load CoreSDKLib.dll"}},
        {{"core missing", {simulatorLibrary("ThermalSDK.dll"), simulatorLibrary("SimCamera.dll")}, {}},
         "",
         {"load ThermalSDK.dll"}},
        {{"both missing", {}, {}}, "", {}},
        {{"thermal not a library",
          {notALibrary("ThermalSDK.dll"), simulatorLibrary("CoreSDKLib.dll"), simulatorLibrary("SimCamera.dll")},
          {}},
         "",
         {"load CoreSDKLib.dll"}},
        {{"core not a library",
          {simulatorLibrary("ThermalSDK.dll"), notALibrary("CoreSDKLib.dll"), simulatorLibrary("SimCamera.dll")},
          {}},
         "",
         {"load ThermalSDK.dll"}},
    };
    const char* const exports[] = {"Start", "Stop", "SetNewIRFrameDelegate", "MAG_GetOutputBMPdata",
                                   "MAG_GetOutputBMPdataRGB24"};
    for (const char* name : exports) {
        const bool core = std::string(name).rfind("MAG_", 0) == 0;
        const char* library = core ? "CoreSDKLib.dll" : "ThermalSDK.dll";
        std::vector<fs::path> libraries = {simulatorLibraryWithout(name, library),
                                           simulatorLibrary(core ? "ThermalSDK.dll" : "CoreSDKLib.dll"),
                                           simulatorLibrary("SimCamera.dll")};
        cases.push_back({{std::string("without ") + name, libraries, {}},
                         std::string("ircapture: ") + library + " has no entry point " + name + "\n",
                         kLoads});
    }
    const std::vector<ToolRun> runs = runsOf(cases);
    const std::vector<Outcome> outcomes = runAll(runs);
    recordFigure("libraries missing, broken or lacking an export", cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].run.name);
        EXPECT_EQ(outcomes[i].result.status, 1);
        EXPECT_EQ(outcomes[i].result.out, "");
        EXPECT_EQ(textLines(outcomes[i].result.err), textLines(cases[i].err));
        // Both loads are tried; no SDK call is made once binding has failed.
        EXPECT_EQ(loggedCalls(outcomes[i].log), cases[i].calls);
        EXPECT_TRUE(folderEntries(outcomes[i].work).empty());
    }
}

TEST(Binding, NeverLoadsTheSdkFromTheCurrentDirectory)
{
    const std::vector<Outcome> outcomes = runAll({{"sdk in cwd", {}, {}}}, [](const ToolRun&, const fs::path& work) {
        for (const fs::path& library : fullSdk()) {
            fs::copy_file(library, work / library.filename());
        }
    });
    EXPECT_EQ(outcomes[0].result.status, 1);
    EXPECT_EQ(outcomes[0].result.out, "");
    EXPECT_EQ(outcomes[0].result.err, "");
    EXPECT_EQ(outcomes[0].log, "");
}

// Windows looks first in the program's own folder; the Linux stand-in leaves that to the loader's
// path, which does not include it.
TEST(Binding, SdkBesideTheProgramIsFoundOnWindowsOnly)
{
    ToolRun run{"sdk beside the program", fullSdk(), {}};
    run.besideProgram = true;
    const std::vector<Outcome> outcomes = runAll({run});
#if defined(_WIN32)
    EXPECT_EQ(outcomes[0].result.status, 0);
    EXPECT_EQ(withoutPointers(outcomes[0].result.out),
              "Start=1\nchan 0 gray rc=1 buf=PTR\n  dev w=160 h=120\n  RGB24 rc=1\n  saved gray=160x120 rgb\ndone\n");
#else
    EXPECT_EQ(outcomes[0].result.status, 1);
    EXPECT_EQ(outcomes[0].result.out, "");
#endif
    EXPECT_EQ(outcomes[0].result.err, "");
}

// The answers of the shared table are in bad_answers_test.cpp; these are what only a whole run shows:
// the camera as it comes, with no settings at all, and the delegate called from many threads.
TEST(WholeRun, ReportsAndSavesWhatTheSimulatedCameraGives)
{
    const std::vector<ToolRun> runs = {
        {"default camera", fullSdk(), {}},
        {"delegate called from many threads",
         fullSdk(),
         {{"SIMCAM_DELEGATE_THREADS", "3"}, {"SIMCAM_CHANNELS", "0=1x1"}}},
    };
    const std::string reports[] = {
        "Start=1\nchan 0 gray rc=1 buf=PTR\n  dev w=160 h=120\n  RGB24 rc=1\n  saved gray=160x120 rgb\ndone\n",
        "Start=1\nchan 0 gray rc=1 buf=PTR\n  dev w=1 h=1\n  RGB24 rc=1\n  saved gray=1x1 rgb\ndone\n",
    };
    const std::size_t pixels[] = {std::size_t{160} * 120, 1};
    const std::vector<Outcome> outcomes = runAll(runs);
    recordFigure("runs with the delegate called from 4 threads at once", 1);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Outcome& outcome = outcomes[i];
        SCOPED_TRACE(runs[i].name);
        EXPECT_EQ(outcome.result.status, 0);
        EXPECT_EQ(withoutPointers(outcome.result.out), reports[i]);
        EXPECT_EQ(outcome.result.err, "");
        EXPECT_EQ(loggedCalls(outcome.log), boundCalls({"MAG_GetOutputBMPdata", "MAG_GetOutputBMPdataRGB24"}))
            << outcome.log;
        // The delegate's results over the run were 1 to N, each once (the simulator's check).
        EXPECT_NE(outcome.log.find("results=1.."), std::string::npos) << outcome.log;
        EXPECT_EQ(folderEntries(outcome.work), (std::vector<std::string>{"official_gray3.bin", "official_rgb3.bin"}));
        EXPECT_EQ(readBytes(outcome.work / "official_gray3.bin").size(), pixels[i]);
        EXPECT_EQ(readBytes(outcome.work / "official_rgb3.bin").size(), pixels[i] * 3);
    }
    // The load threads really did call at once, many times over.
    const std::string& log = outcomes[1].log;
    const std::size_t at = log.find("delegate calls=");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_GT(std::strtoull(log.c_str() + at + 15, nullptr, 10), 10000U) << log;
}

// Whoever watches the tool's output (a console, a pipe, a log file) must see the start line during
// the pause, not only when the run ends: standard output to a file is fully buffered.
TEST(WholeRun, StartLineIsReadableDuringThePause)
{
    std::string firstSeen;  // the whole output when a start line first appeared in it
    const Outcome outcome =
        runWatched({"watched", fullSdk(), {}}, [&firstSeen](const std::string& output, std::intptr_t /*process*/) {
            if (firstSeen.empty() && output.find("Start=") != std::string::npos) {
                firstSeen = output;
            }
        });
    // Seen while the pause was still going: nothing after it yet.
    EXPECT_EQ(textLines(firstSeen), std::vector<std::string>{"Start=1"});
    EXPECT_EQ(outcome.result.status, 0);
    EXPECT_EQ(withoutPointers(outcome.result.out),
              "Start=1\nchan 0 gray rc=1 buf=PTR\n  dev w=160 h=120\n  RGB24 rc=1\n  saved gray=160x120 rgb\ndone\n");
}

// Every run's simulator log is checked in one place (runAll) for complaints; this shows the check
// fires, both on a setting the simulator could not read and on a breach of the SDK's contract.
void runWithAnUnreadableSetting()
{
    // Binding fails for want of Stop, so the simulator is loaded (and reads its settings) but the
    // run ends at once, without its pause.
    runAll({ToolRun{"unreadable setting",
                    {simulatorLibraryWithout("Stop", "ThermalSDK.dll"), simulatorLibrary("CoreSDKLib.dll"),
                     simulatorLibrary("SimCamera.dll")},
                    {{"SIMCAM_FPS", "fast"}}}});
}

void checkALogWithABreach()
{
    expectQuietSimulator("breach", "load ThermalSDK.dll\nStart rc=1\nBREACH Start called a second time\n");
}

TEST(WholeRun, SimulatorComplaintsFailTheTest)
{
    EXPECT_NONFATAL_FAILURE(runWithAnUnreadableSetting(), "SETTING");
    EXPECT_NONFATAL_FAILURE(checkALogWithABreach(), "BREACH Start called a second time");
}

// A file that cannot be saved: no "saved" line, the earlier file stays byte for byte, nothing
// temporary is left, the other file is still written when it can be, and the run still stops the SDK.
struct SaveFault {
    ToolRun run;
    bool graySaved;                   // the RGB24 file never is
    std::vector<std::string> errors;  // the start of each line on standard error
};

const std::vector<std::pair<std::string, std::string>> kPattern = {{"SIMCAM_SCENE", "ramp"},
                                                                   {"SIMCAM_CHANNELS", "0=160x120"}};

// 160x120 gray is 19200 bytes and its RGB24 57600: a file-size limit lets one through, or neither.
// One byte under a file's size is the limit that matters most: the stream takes every byte, and only
// its buffered tail, written out when the file is closed, fails. Windows gives its own reason, so
// only Linux's is checked.
SaveFault fileSizeLimitFault(long long limit)
{
#if defined(_WIN32)
    const std::string reason;
#else
    const std::string reason = "File too large";
#endif
    const bool graySaved = limit >= 19200;
    SaveFault fault{{"file-size limit " + std::to_string(limit), fullSdk(), kPattern, limit}, graySaved, {}};
    if (!graySaved) {
        fault.errors.push_back("ircapture: cannot save official_gray3.bin: " + reason);
    }
    fault.errors.push_back("ircapture: cannot save official_rgb3.bin: " + reason);
    return fault;
}

const long long kFileSizeLimits[] = {57599, 30000, 19199, 4096};

void checkSaveFaults(const std::vector<SaveFault>& cases)
{
    recordFigure("file faults injected", cases.size());
    const std::vector<std::uint8_t> earlierGray = {1, 2, 3, 0x0A, 0x0D, 0x1A};
    const std::vector<std::uint8_t> earlierRgb = {4, 5, 6};
    const std::vector<ToolRun> runs = runsOf(cases);
    const std::vector<Outcome> outcomes = runAll(runs, [&](const ToolRun&, const fs::path& work) {
        writeBytes(work / "official_gray3.bin", earlierGray);
        writeBytes(work / "official_rgb3.bin", earlierRgb);
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const SaveFault& test = cases[i];
        const Outcome& outcome = outcomes[i];
        SCOPED_TRACE(test.run.name);
        EXPECT_EQ(outcome.result.status, 2);
        EXPECT_EQ(withoutPointers(outcome.result.out),
                  "Start=1\nchan 0 gray rc=1 buf=PTR\n  dev w=160 h=120\n  RGB24 rc=1\ndone\n");
        const std::vector<std::string> errors = textLines(outcome.result.err);
        EXPECT_EQ(errors.size(), test.errors.size()) << outcome.result.err;
        for (std::size_t e = 0; e < std::min(errors.size(), test.errors.size()); ++e) {
            EXPECT_EQ(errors[e].rfind(test.errors[e], 0), 0U) << errors[e];
        }
        EXPECT_EQ(loggedCalls(outcome.log), boundCalls({"MAG_GetOutputBMPdata", "MAG_GetOutputBMPdataRGB24"}));
        EXPECT_EQ(folderEntries(outcome.work), (std::vector<std::string>{"official_gray3.bin", "official_rgb3.bin"}));
        EXPECT_TRUE(
            sameBytes(readBytes(outcome.work / "official_gray3.bin"), test.graySaved ? rampGray(19200) : earlierGray));
        EXPECT_TRUE(sameBytes(readBytes(outcome.work / "official_rgb3.bin"), earlierRgb));
    }
}

// An output name taken by a folder is a run's decision, tested in-process (capture_test.cpp); a full
// disk needs a real process with a file-size limit.
TEST(WholeRun, FailedSaveKeepsEarlierFilesAndExitsWithTwo)
{
    if (!childFileSizeLimitSupported()) {
        GTEST_SKIP() << "run again with the limit set from outside (FailedSaveUnderAFileSizeLimitSetFromOutside)";
    }
    std::vector<SaveFault> cases;
    for (const long long limit : kFileSizeLimits) {
        cases.push_back(fileSizeLimitFault(limit));
    }
    checkSaveFaults(cases);
}

#if defined(_WIN32)
// A Windows program cannot limit its child's file sizes, but Wine's processes obey the limit of the
// Linux process that starts them: the test list runs this test again with IRCAPTURE_FSIZE_LIMIT set,
// and the emulator wrapper limits the whole test process and so the tool it starts.
TEST(WholeRun, FailedSaveUnderAFileSizeLimitSetFromOutside)
{
    const char* limit = std::getenv("IRCAPTURE_FSIZE_LIMIT");
    if (limit == nullptr || childFileSizeLimitSupported()) {
        GTEST_SKIP() << "runs under Wine, with IRCAPTURE_FSIZE_LIMIT set";
    }
    SaveFault fault = fileSizeLimitFault(std::atoll(limit));
    // The test process is under the limit too: the SDK is used where it was built, not copied.
    fault.run.fileSizeLimit = -1;
    fault.run.libraries.clear();
    fault.run.sdkFolder = fullSdk().front().parent_path();
    checkSaveFaults({fault});
}
#endif

}  // namespace
