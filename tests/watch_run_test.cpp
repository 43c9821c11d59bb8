// ircapture-check --watch through the real program against the simulator: a steady SDK gets a
// sample a second and no WARN; a drop-out, a leak and a frozen picture are measured and warned of;
// a crash during the watch ends it at once as a crash; Ctrl+C typed at a terminal during the watch
// gives the report for the time watched, then the death by SIGINT; with --html the page has the
// watch's section, the drop-out marked; an interrupt once the watch is over (Stop hanging) still
// gives the whole report and page, with the status the check dies of. All runs but the interrupted
// ones start together.
#include "child_process.h"
#include "test_support.h"
#include "tool_runs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <future>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kCheckProgram = IRCAPTURE_CHECK_PROGRAM;

// Under ThreadSanitizer each byte the simulator leaks also takes the shadow memory the sanitizer
// keeps for it, four bytes and more, which is resident too.
#if defined(__SANITIZE_THREAD__)
constexpr double kResidentPerByte = 6.0;
#else
constexpr double kResidentPerByte = 1.0;
#endif

// The simulator's times count from Start; the watch begins about 4 s later (the pause, the frame
// asked again).
ToolRun watchRun(const std::string& name, const std::string& seconds,
                 const std::vector<std::pair<std::string, std::string>>& settings, bool json = true)
{
    ToolRun run{name, fullSdk(), settings};
    run.program = kCheckProgram;
    run.arguments = {"--watch", seconds};
    if (json) {
        run.arguments.push_back("--json");
    }
    return run;
}

// The statuses of the document's checks whose subject starts with "watch", by subject.
std::string watchLevels(const nlohmann::json& document)
{
    std::string levels;
    for (const nlohmann::json& check : document["checks"]) {
        const std::string subject = check["subject"];
        if (subject.rfind("watch", 0) == 0) {
            levels += check["status"].get<std::string>() + " " + subject + "; ";
        }
    }
    return levels;
}

// The text of the figure of that name among the document's checks.
std::string figureText(const nlohmann::json& document, const std::string& name)
{
    for (const nlohmann::json& check : document["checks"]) {
        for (const nlohmann::json& figure : check["figures"]) {
            if (figure["name"] == name) {
                return figure["text"];
            }
        }
    }
    return "(none)";
}

nlohmann::json documentOf(const Outcome& outcome)
{
    return nlohmann::json::parse(outcome.result.out, nullptr, false);
}

TEST(CheckWatch, EachFaultOfALongRunIsMeasured)
{
    std::vector<ToolRun> runs = {
        watchRun("steady, text", "15", {}, false),
        watchRun("steady", "15", {}),
        watchRun("a 3 s drop-out", "12", {{"SIMCAM_DROPOUT", "8:3"}}),
        watchRun("a leak of 2 MB a second", "12", {{"SIMCAM_LEAK_MB", "2"}}),
        watchRun("a freeze", "12", {{"SIMCAM_FREEZE_AFTER", "8"}}),
        watchRun("a crash after 9 s", "1m", {{"SIMCAM_CRASH_AFTER", "9"}}),
        watchRun("a warm-up of 5 MB and 2 threads", "12", {{"SIMCAM_WARMUP", "5:2:6000"}}),
    };
    // The drop-out's and the crash's pages have the watch's section.
    for (const std::size_t paged : {2U, 5U}) {
        runs[paged].arguments.insert(runs[paged].arguments.end(), {"--html", "page.html"});
    }
    const std::vector<Outcome> outcomes = runAll(runs);
    const std::string fine = "OK watch; OK watch frames; OK watch gap; OK watch picture; OK watch gray; "
                             "OK watch memory; OK watch threads; ";

    {
        const ChildResult& text = outcomes[0].result;
        SCOPED_TRACE(text.out + text.err);
        EXPECT_EQ(text.status, 0);
        EXPECT_EQ(text.err, "");  // no terminal: a progress line a minute only
        // The watch's lines, in order, between the channels' and stop's.
        std::vector<std::string> watchLines;
        for (const std::string& line : textLines(text.out)) {
            if (line.find(" watch") == 4 || line.rfind("OK   stop:", 0) == 0) {
                watchLines.push_back(line.substr(0, line.find(':')));
            }
        }
        EXPECT_EQ(watchLines, (std::vector<std::string>{"OK   watch", "OK   watch frames", "OK   watch gap",
                                                        "OK   watch picture", "OK   watch gray", "OK   watch memory",
                                                        "OK   watch threads", "OK   stop"}));
        EXPECT_NE(text.out.find("OK   watch: watched 15 s of 15 s, 15 samples"), std::string::npos);
    }
    std::vector<nlohmann::json> documents;
    for (std::size_t i = 1; i < runs.size(); ++i) {
        documents.push_back(documentOf(outcomes[i]));
        SCOPED_TRACE(runs[i].name + "\n" + outcomes[i].result.out + outcomes[i].result.err);
        ASSERT_FALSE(documents.back().is_discarded());
        ASSERT_TRUE(documents.back()["watch"].is_object());
    }

    const nlohmann::json& steady = documents[0]["watch"];
    EXPECT_EQ(watchLevels(documents[0]), fine);
    EXPECT_EQ(steady["ended"], "completed");
    EXPECT_EQ(steady["requestedSeconds"], 15);
    ASSERT_EQ(steady["samples"].size(), 15U);
    for (std::size_t i = 0; i < 15; ++i) {
        const nlohmann::json& sample = steady["samples"][i];
        // On a grid of seconds: a busy machine (Wine, the tests run side by side) makes one sample
        // late, and the next one shorter, but nothing adds up.
        EXPECT_NEAR(sample["t"].get<double>(), static_cast<double>(i), 0.5);
        EXPECT_NEAR(sample["seconds"].get<double>(), 1.0, 0.5);
        EXPECT_GT(sample["frames"].get<int>(), 0);
        EXPECT_EQ(sample["grayStatus"], 1);
        EXPECT_EQ(sample["pictureChanged"], true);
        EXPECT_GT(sample["memoryBytes"].get<double>(), 0.0);
        EXPECT_GT(sample["threadCount"].get<int>(), 0);
    }
    EXPECT_NEAR(steady["framesPerSecond"]["median"].get<double>(), 25.0, 2.0);
    EXPECT_EQ(documents[0]["exitStatus"], 0);

    const nlohmann::json& dropped = documents[1]["watch"];
    EXPECT_EQ(watchLevels(documents[1]),
              "OK watch; OK watch frames; WARN watch gap; OK watch picture; OK watch gray; OK watch memory; "
              "OK watch threads; ");
    EXPECT_NEAR(dropped["longestGapSeconds"].get<double>(), 3.0, 0.5);
    EXPECT_EQ(dropped["framesPerSecond"]["lowest"], 0.0);
    const std::string droppedPage = readText(outcomes[2].work / "page.html");
    EXPECT_NE(droppedPage.find("<h2>Watch</h2><p>ended: completed, after 12 s of 12 s</p>"), std::string::npos);
    EXPECT_NE(droppedPage.find("<title>no call of the delegate for "), std::string::npos);

    const nlohmann::json& leaking = documents[2]["watch"];
    // The leak's pages, touched each second, can hold up the camera's thread for a second under a
    // sanitizer on a busy machine: its gap is not what this run is for.
    const std::string leakLevels = watchLevels(documents[2]);
    for (const char* level :
         {"OK watch; ", "OK watch picture; ", "OK watch gray; ", "WARN watch memory; ", "OK watch threads; "}) {
        EXPECT_NE(leakLevels.find(level), std::string::npos) << level << " in " << leakLevels;
    }
    // From 11 s, a change rather than a rate an hour.
    EXPECT_TRUE(leaking["memoryGrowthBytesPerHour"].is_null());
    EXPECT_EQ(figureText(documents[2], "watch memory"), "keeps growing");
    const double change = leaking["memoryChangeBytes"];
    EXPECT_GE(change, 2e6 * 11 / 2);
    EXPECT_LE(change, 2e6 * 11 * 2 * kResidentPerByte);

    const nlohmann::json& frozen = documents[3]["watch"];
    EXPECT_EQ(watchLevels(documents[3]),
              "OK watch; OK watch frames; OK watch gap; WARN watch picture; OK watch gray; OK watch memory; "
              "OK watch threads; ");
    EXPECT_GE(frozen["longestFrozenSeconds"].get<double>(), 2.0);
    EXPECT_LE(frozen["longestFrozenAt"].get<double>(), 8.0);

    // The crash comes about 5 s into a watch of a minute: the watch ends there, as a crash of the
    // SDK's own thread, and so does the check, with nothing of the minute waited.
    const nlohmann::json& crashed = documents[4]["watch"];
    EXPECT_EQ(crashed["ended"], "crash");
    EXPECT_LT(crashed["watchedSeconds"].get<double>(), 9.0);
    EXPECT_LT(crashed["samples"].size(), 9U);
    EXPECT_EQ(documents[4]["failure"]["kind"], "crash");
    // On the camera's own thread: in the second's wait, or while the check asked for the frame.
    const std::string crashStep = documents[4]["failure"]["step"];
    EXPECT_TRUE(crashStep == "sample" || crashStep == "sample-gray") << crashStep;
    EXPECT_EQ(documents[4]["exitStatus"], 2);
    bool told = false;
    for (const nlohmann::json& check : documents[4]["checks"]) {
        if (check["subject"] == "watch") {
            told = check["status"] == "FAIL" && check["text"].get<std::string>().find(
                                                    "into the watch, on a thread of its own (") != std::string::npos;
            EXPECT_TRUE(told) << check.dump();
        }
    }
    EXPECT_TRUE(told);
    // A warm-up a second or two into the watch is a step, no growth.
    const nlohmann::json& warmed = documents[5]["watch"];
    EXPECT_NE(watchLevels(documents[5]).find("OK watch memory; OK watch threads; "), std::string::npos);
    EXPECT_EQ(figureText(documents[5], "watch memory"), "does not keep growing");
    EXPECT_GE(warmed["memoryChangeBytes"].get<double>(), 5e6 * 0.9);
    EXPECT_EQ(warmed["threadChange"], 2.0);

    const std::string crashedPage = readText(outcomes[5].work / "page.html");
    EXPECT_NE(crashedPage.find("<h2>Watch</h2><p>ended: crash, after "), std::string::npos);
    EXPECT_NE(crashedPage.find("into the watch, on a thread of its own ("), std::string::npos);
}

#if !defined(_WIN32)
// Once the second sample is under way (the frame taken asked for a fourth time, a second after the
// first sample was sent), Ctrl+C is typed at the terminal: the report comes with the checks before the
// watch and its summary, nothing after it is judged, and the check dies by SIGINT with the SDK's
// process ended.
TEST(CheckWatch, CtrlCAtATerminalGivesTheSummaryForTheTimeWatched)
{
    const auto watching = [](unsigned long /*id*/, const std::string& /*output*/, const std::string& log) {
        std::size_t queries = 0;
        for (std::size_t at = log.find("MAG_GetOutputBMPdata channel=0"); at != std::string::npos;
             at = log.find("MAG_GetOutputBMPdata channel=0", at + 1)) {
            ++queries;
        }
        return queries >= 4;
    };
    for (const bool json : {false, true}) {
        ToolRun run = watchRun(json ? "Ctrl+C, --json" : "Ctrl+C", "1h", {}, json);
        run.terminal = true;
        run.signalNumber = SIGINT;
        const Outcome outcome = runInterrupted(run, watching);
        SCOPED_TRACE(run.name + "\n" + outcome.result.out + outcome.result.err);
        EXPECT_EQ(outcome.result.signal, SIGINT);
        if (json) {
            const nlohmann::json document = documentOf(outcome);
            ASSERT_FALSE(document.is_discarded());
            EXPECT_EQ(document["watch"]["ended"], "interrupted");
            EXPECT_TRUE(document["failure"].is_null());
            EXPECT_EQ(watchLevels(document), "OK watch; OK watch frames; OK watch gap; OK watch picture; "
                                             "OK watch gray; OK watch memory; OK watch threads; ");
        } else {
            const std::vector<std::string> lines = textLines(outcome.result.out);
            ASSERT_GE(lines.size(), 4U);
            EXPECT_NE(outcome.result.out.find("\nOK   watch: interrupted after "), std::string::npos);
            EXPECT_NE(outcome.result.out.find("\nOK   watch threads: "), std::string::npos);
            EXPECT_EQ(lines[lines.size() - 3], "SKIP stop: the watch was interrupted");
            EXPECT_EQ(lines.back().rfind("verdict: ", 0), 0U);
            for (const std::string& line : lines) {
                EXPECT_NE(line.rfind("FAIL", 0), 0U) << line;
            }
        }
    }
}

// A watch of 10 s completes, then Stop hangs, and the check is interrupted within Stop's limit:
// Ctrl+C at the terminal (which ends the SDK's process too), or SIGTERM to the check alone. The
// report is out all the same: the document whole, the watch completed, stop not judged, the status
// the process then dies with; the page written beside it, and no temporary file. Both at once.
TEST(CheckWatch, AnInterruptOnceTheWatchIsOverStillGivesTheWholeReport)
{
    std::vector<std::future<Outcome>> running;
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        ToolRun run = watchRun(signalNumber == SIGINT ? "Ctrl+C in a hanging Stop" : "SIGTERM in a hanging Stop", "10",
                               {{"SIMCAM_FAULT", "stop=hang"}});
        run.arguments.insert(run.arguments.end(), {"--html", "page.html"});
        run.terminal = signalNumber == SIGINT;
        run.signalNumber = signalNumber;
        running.push_back(
            std::async(std::launch::async, [run] { return runInterrupted(run, onceLogged("fault stop hang")); }));
    }
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        const Outcome outcome = running[signalNumber == SIGINT ? 0 : 1].get();
        SCOPED_TRACE(std::to_string(signalNumber) + "\n" + outcome.result.out + outcome.result.err);
        EXPECT_EQ(outcome.result.signal, signalNumber);
        const nlohmann::json document = documentOf(outcome);
        ASSERT_FALSE(document.is_discarded());
        EXPECT_EQ(document["exitStatus"], 128 + signalNumber);
        EXPECT_EQ(document["watch"]["ended"], "completed");
        EXPECT_EQ(document["watch"]["samples"].size(), 10U);
        EXPECT_TRUE(document["failure"].is_null());
        EXPECT_EQ(
            document["checks"].back(),
            nlohmann::json::parse(
                R"({"subject": "stop", "status": "SKIP", "text": "the check was interrupted", "try": null, "figures": []})"));
        EXPECT_EQ(folderEntries(outcome.work), std::vector<std::string>{"page.html"});
        const std::string page = readText(outcome.work / "page.html");
        EXPECT_NE(page.find("<p class=\"exit\">exit status " + std::to_string(128 + signalNumber) + "</p>"),
                  std::string::npos);
        EXPECT_NE(page.find("<h2>Watch</h2><p>ended: completed, after 10 s of 10 s</p>"), std::string::npos);
        EXPECT_EQ(page.find("<span class=\"badge FAIL\">"), std::string::npos);
        // An interrupt is no failure: the headline is not coloured as one.
        EXPECT_EQ(page.find("<header class=\"verdict failed\">"), std::string::npos);
    }
}
#endif

}  // namespace
