// ircapture-check --json against its text: the same checks, totals, verdict and exit status from the
// same record, and a document that stays valid JSON whatever bytes the SDK's side hands it, and
// whole whatever interrupts its writing.
#include "check/output/report.h"
#include "check/sdk_side/probe.h"
#include "common/ending.h"
#include "fake_sdk.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

using nlohmann::json;

struct Both {
    int textStatus;
    std::vector<std::string> lines;
    int jsonStatus;
    json document;
};

// The report of the record as text and as JSON.
Both bothReports(const CheckRecord& record)
{
    Both both{};
    const std::filesystem::path folder = makeScratchFolder("check-json");
    for (const bool asJson : {false, true}) {
        CheckRecord copy = record;
        const std::filesystem::path path = folder / (asJson ? "report.json" : "report.txt");
        std::FILE* out = std::fopen(path.string().c_str(), "w");
        ReportAsked asked;
        asked.json = asJson;
        const int status = reportCheck(out, copy, nullptr, nullptr, asked);
        std::fclose(out);
        if (asJson) {
            both.jsonStatus = status;
            both.document = json::parse(readText(path), nullptr, false);
        } else {
            both.textStatus = status;
            both.lines = textLines(readText(path));
        }
    }
    return both;
}

// The text's check lines, each with its "try:" where it has one, as the document's checks would be.
json checksOfText(const std::vector<std::string>& lines)
{
    json checks = json::array();
    for (const std::string& line : lines) {
        const std::string word = line.substr(0, 4);
        if (word == "OK  " || word == "WARN" || word == "FAIL" || word == "SKIP") {
            const std::size_t colon = line.find(": ", 5);
            const std::string status = word == "OK  " ? "OK" : word;
            checks.push_back(
                {{"subject", line.substr(5, colon - 5)}, {"status", status}, {"text", line.substr(colon + 2)}});
        } else if (line.rfind("     try: ", 0) == 0) {
            checks.back()["try"] = line.substr(10);
        }
    }
    return checks;
}

// What the text and the document must agree on.
void expectSameReport(const Both& both)
{
    ASSERT_FALSE(both.document.is_discarded()) << "not JSON";
    EXPECT_EQ(both.jsonStatus, both.textStatus);
    EXPECT_EQ(both.document["exitStatus"], both.textStatus);
    EXPECT_EQ(both.document["schema"], 2);
    json checks = both.document["checks"];
    for (json& check : checks) {
        check.erase("notes");
        check.erase("figures");
        if (check["try"].is_null()) {
            check.erase("try");
        }
    }
    EXPECT_EQ(checks, checksOfText(both.lines));
    const json& totals = both.document["totals"];
    ASSERT_GE(both.lines.size(), 2U);
    EXPECT_EQ(both.lines[both.lines.size() - 2], "total: " + std::to_string(totals["OK"].get<int>()) + " OK, " +
                                                     std::to_string(totals["WARN"].get<int>()) + " WARN, " +
                                                     std::to_string(totals["FAIL"].get<int>()) + " FAIL, " +
                                                     std::to_string(totals["SKIP"].get<int>()) + " SKIP");
    const json& verdict = both.document["verdict"];
    std::string text = "verdict: " + verdict["text"].get<std::string>();
    if (!verdict["try"].is_null()) {
        text += "; try: " + verdict["try"].get<std::string>();
    }
    EXPECT_EQ(both.lines.back(), text);
}

// The figure of that name among the document's checks; null where none has it.
json figureOf(const json& document, const std::string& name)
{
    for (const json& check : document["checks"]) {
        for (const json& figure : check["figures"]) {
            if (figure["name"] == name) {
                return figure;
            }
        }
    }
    return nullptr;
}

std::string figureText(const json& document, const std::string& name)
{
    const json figure = figureOf(document, name);
    return figure.is_null() ? "(none)" : figure["text"].get<std::string>();
}

CheckRecord boundRecord()
{
    CheckRecord record;
    for (LoadRecord& load : record.loads) {
        load.answered = load.loaded = true;
        load.path = "/sdk/library";
    }
    for (int i = 0; i < kExportCount; ++i) {
        record.exportAnswered[i] = record.exportFound[i] = true;
    }
    record.boundAnswered = record.bound = true;
    return record;
}

TEST(CheckJson, TheDocumentSaysWhatTheTextSays)
{
    struct Case {
        const char* name;
        CheckRecord record;
        const char* outcome;
    };
    std::vector<Case> cases;

    FakeSdkSetup healthy;
    healthy.callsWhileRunning = 75;
    healthy.channels[0] = {1, true, 160, 120};
    fakeSdkReset(healthy);
    CheckRecord probed = boundRecord();
    probeRun(fakeSdkApi(), probed, ProbeHooks{fakeWaited});
    cases.push_back({"healthy", probed, "saves"});

    FakeSdkSetup blank = healthy;
    blank.flat = 0;
    fakeSdkReset(blank);
    CheckRecord blankRecord = boundRecord();
    probeRun(fakeSdkApi(), blankRecord, ProbeHooks{fakeWaited});
    cases.push_back({"blank picture", blankRecord, "saves"});

    FakeSdkSetup none = healthy;
    none.channels[0] = {};
    fakeSdkReset(none);
    CheckRecord noFrame = boundRecord();
    probeRun(fakeSdkApi(), noFrame, ProbeHooks{fakeWaited});
    cases.push_back({"no frame", noFrame, "saves-nothing"});

    FakeSdkSetup slow = healthy;
    slow.channels[0] = {};
    slow.channels[3] = {1, true, 8, 6};
    slow.firstFrameAfterMs = 4500;
    fakeSdkReset(slow);
    CheckRecord slowRecord = boundRecord();
    probeRun(fakeSdkApi(), slowRecord, ProbeHooks{fakeWaited});
    cases.push_back({"first frame 4.5 s after Start", slowRecord, "saves-nothing"});

    CheckRecord missing;
    missing.loads[0] = {true, false, "", 0, "ThermalSDK.dll: cannot open shared object file"};
    missing.loads[1] = {true, true, "/sdk/CoreSDKLib.dll", 0, ""};
    missing.boundAnswered = true;
    cases.push_back({"missing library", missing, "stops"});

    CheckRecord crash = boundRecord();
    crash.failure = ProbeFailure::Crash;
    crash.failedStep = ProbeStep::Start;
    crash.how = "signal SIGSEGV";
    cases.push_back({"crash in Start", crash, "crashes"});

    CheckRecord hang = boundRecord();
    hang.failure = ProbeFailure::Hang;
    hang.failedStep = ProbeStep::Load;
    hang.limitMs = 10000;
    hang.bound = hang.boundAnswered = false;
    cases.push_back({"hang while loading", hang, "hangs"});

    CheckRecord flood;
    flood.failure = ProbeFailure::Flood;
    flood.failedStep = ProbeStep::Load;
    cases.push_back({"flood while loading", flood, "not-examined"});

    CheckRecord noProcess;
    noProcess.failure = ProbeFailure::NoProcess;
    noProcess.how = "Resource temporarily unavailable";
    cases.push_back({"no process", noProcess, "not-examined"});

    for (Case& test : cases) {
        SCOPED_TRACE(test.name);
        test.record.ended = true;
        const Both both = bothReports(test.record);
        expectSameReport(both);
        EXPECT_EQ(both.document["verdict"]["outcome"], test.outcome);
    }
    // The figures of the healthy run, which a comparison reads.
    const Both both = bothReports(probed);
    const json& document = both.document;
    EXPECT_EQ(figureText(document, "Start"), "Start=1");
    EXPECT_EQ(figureOf(document, "delegate rate")["values"], json::array({25.0}));
    EXPECT_EQ(figureText(document, "delegate threads"), "1 thread");
    EXPECT_EQ(figureText(document, "channel 0"), "a 160x120 frame");
    EXPECT_EQ(figureText(document, "channel 0 picture"), "live");
    EXPECT_EQ(figureOf(document, "channel 0 values")["values"],
              json::array({probed.channels[0].valueLow, probed.channels[0].valueHigh}));
    EXPECT_EQ(figureText(document, "channel 0 RGB24"), "rc=1, 57600 bytes");
    EXPECT_EQ(figureText(document, "channel 1"), "no frame (rc=0)");
    EXPECT_EQ(figureText(document, "frame asked again"), "a new frame");
    EXPECT_EQ(figureText(document, "Stop"), "no call after Stop");
    EXPECT_EQ(document["verdict"]["frame"], json({{"channel", 0}, {"width", 160}, {"height", 120}}));
    // The delegate's first call is in every document; a late first frame only where no channel had
    // a frame after the pause, with its channel and time or, with none, the limit's.
    // (the fake calls it as soon as Start returns: no wait of its own, only the time the calls take)
    EXPECT_EQ(figureOf(document, "delegate first call")["values"],
              json::array({static_cast<double>(probed.firstCallMs) / 1000.0}));
    EXPECT_LT(probed.firstCallMs, kStartWaitMs);
    EXPECT_EQ(figureText(document, "first frame"), "when ircapture asks");
    const json slowDocument = bothReports(slowRecord).document;
    EXPECT_EQ(figureText(slowDocument, "first frame"), "late, on channel 3");
    EXPECT_EQ(figureOf(slowDocument, "first frame time")["values"], json::array({4.5}));
    EXPECT_EQ(figureText(bothReports(noFrame).document, "first frame"), "none by 20.0 s after Start");
    CheckRecord silent = noFrame;
    silent.firstCalled = false;
    EXPECT_EQ(figureText(bothReports(silent).document, "delegate first call"), "not by 20.0 s after Start");
}

// A library path with control characters, bytes that are not UTF-8 and a great length: the document
// is still JSON, and carries the path, with U+FFFD for each byte that is not UTF-8.
TEST(CheckJson, AnyBytesInAPathStayOneJsonString)
{
    const std::string control = std::string("/sdk/\"quoted\"\\back\x01\x1f\t\n\r/\x7f") + "\xe5\xbc\xa0";
    const std::string longPath = "/" + std::string(100000, 'a') + "/ThermalSDK.dll";
    struct Case {
        std::string path;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {control, control},
        {"/sdk/\xff\xfe/caf\xe9/x\xe5\xbc", "/sdk/\xef\xbf\xbd\xef\xbf\xbd/caf\xef\xbf\xbd/x\xef\xbf\xbd"},
        {longPath, longPath},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.path.substr(0, 40));
        CheckRecord record = boundRecord();
        record.loads[0].path = test.path;
        record.loads[1].loaded = false;
        record.loads[1].path.clear();
        record.loads[1].text = test.path;  // the error text too
        record.bound = false;
        record.ended = true;
        const Both both = bothReports(record);
        ASSERT_FALSE(both.document.is_discarded());
        EXPECT_EQ(figureText(both.document, "CoreSDKLib.dll"), "not loaded: " + test.expected);
        EXPECT_EQ(both.document["checks"][2]["text"], "loaded from " + test.expected);
        // The text shows a control character as \xNN, so that it makes no line of its own.
        for (const std::string& line : both.lines) {
            const std::string word = line.substr(0, 5);
            EXPECT_TRUE(word == "OK   " || word == "WARN " || word == "FAIL " || word == "SKIP " || word == "     " ||
                        line.rfind("total: ", 0) == 0 || line.rfind("verdict: ", 0) == 0)
                << line.substr(0, 80);
        }
    }
    const Both both = bothReports([&control] {
        CheckRecord record = boundRecord();
        record.loads[0].path = control;
        record.ended = true;
        return record;
    }());
    EXPECT_EQ(both.lines[2],
              "OK   load ThermalSDK.dll: loaded from /sdk/\"quoted\"\\back\\x01\\x1F\\x09\\x0A\\x0D/\\x7F\xe5\xbc\xa0");
}

// The names the document gives, each from the table the text reads too, as schema 2 has them: a
// failure's kind and the verdict's outcome for every way the SDK's side ends, and a frame's picture.
TEST(CheckJson, EveryKindKeepsItsNameInTheDocument)
{
    struct FailureCase {
        ProbeFailure failure;
        const char* kind;
        const char* outcome;
    };
    const std::vector<FailureCase> failures = {
        {ProbeFailure::NoProcess, "no-process", "not-examined"},
        {ProbeFailure::Crash, "crash", "crashes"},
        {ProbeFailure::Hang, "hang", "hangs"},
        {ProbeFailure::Exit, "exit", "is-ended"},
        {ProbeFailure::Lost, "connection-closed", "not-examined"},
        {ProbeFailure::Flood, "connection-flooded", "not-examined"},
        {ProbeFailure::Foreign, "connection-written", "not-examined"},
    };
    for (const FailureCase& test : failures) {
        SCOPED_TRACE(test.kind);
        CheckRecord record = boundRecord();
        record.failure = test.failure;
        record.failedStep = ProbeStep::Start;
        record.how = "signal SIGSEGV";
        record.ended = true;
        const Both both = bothReports(record);
        expectSameReport(both);
        EXPECT_EQ(both.document["failure"]["kind"], test.kind);
        EXPECT_EQ(both.document["failure"]["step"], "Start");
        EXPECT_EQ(both.document["verdict"]["outcome"], test.outcome);
    }

    struct PictureCase {
        std::uint8_t low;
        std::uint8_t high;
        const char* picture;
    };
    const std::vector<PictureCase> pictures = {
        {3, 200, "live"}, {0, 0, "blank"}, {255, 255, "saturated"}, {77, 77, "flat"}};
    for (const PictureCase& test : pictures) {
        SCOPED_TRACE(test.picture);
        CheckRecord record = boundRecord();
        record.startAnswered = record.delegateAnswered = record.againAnswered = record.stopAnswered = true;
        record.startStatus = 1;
        record.delegateCalls = 75;
        record.delegateThreads = 1;
        for (ChannelRecord& channel : record.channels) {
            channel.grayAnswered = true;
        }
        ChannelRecord& frame = record.channels[0];
        frame.gray = GrayAnswer{1, true, 4, 3};
        frame.valueLow = test.low;
        frame.valueHigh = test.high;
        frame.rgb24Answered = true;
        frame.rgb24Status = 1;
        frame.widthAfter = 4;
        frame.heightAfter = 3;
        record.ended = true;
        const Both both = bothReports(record);
        expectSameReport(both);
        EXPECT_EQ(figureText(both.document, "channel 0 picture"), test.picture);
    }
}

#if !defined(_WIN32)
constexpr int kPipeBytes = 4096;

struct Written {
    std::string bytes;
    int signal;  // that ended the check, 0 when it exited by itself
};

// A forked check writes the document of `record` to a pipe made small (kPipeBytes), far smaller than the
// document, and is not read until `signals` have come, a moment apart, once its first bytes are
// there: the check waits in its write, as for a reader that is slow, or never reads. An interrupt
// is held for it from the start, as once a watch has begun, and so the document gives that status.
Written documentInterrupted(const CheckRecord& record, const std::vector<int>& signals)
{
    int ends[2] = {-1, -1};
    EXPECT_EQ(pipe(ends), 0);
    EXPECT_EQ(fcntl(ends[1], F_SETPIPE_SZ, kPipeBytes), kPipeBytes);
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
            signal(signalNumber, SIG_DFL);
        }
        installEnding();
        holdFirstInterrupt();
        raise(SIGINT);
        CheckRecord copy = record;
        std::FILE* out = fdopen(ends[1], "w");
        ReportAsked asked;
        asked.json = true;
        reportCheck(out, copy, nullptr, nullptr, asked);
        _exit(0);  // the signals must have ended it before
    }
    close(ends[1]);
    int queued = 0;
    while (ioctl(ends[0], FIONREAD, &queued) == 0 && queued == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::size_t i = 0; i < signals.size(); ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(child, signals[i]);
    }
    Written written{};
    char buffer[4096];
    for (ssize_t got = 0; (got = read(ends[0], buffer, sizeof buffer)) > 0;) {
        written.bytes.append(buffer, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    int raw = 0;
    waitpid(child, &raw, 0);
    written.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    return written;
}

// A second Ctrl+C while the document is being written waits for it: the document comes whole, with
// the status of the interrupt held for it, and the check then dies of the signal. One more ends the
// check at once, the document cut, so that a reader that never reads cannot keep it from ending.
TEST(CheckJson, ASecondInterruptLetsTheDocumentFinishAndAThirdCutsIt)
{
    FakeSdkSetup healthy;
    healthy.callsWhileRunning = 75;
    healthy.channels[0] = {1, true, 160, 120};
    fakeSdkReset(healthy);
    CheckRecord record = boundRecord();
    // Paths long enough that the document is several times the pipe's size on any machine.
    for (LoadRecord& load : record.loads) {
        load.path = "/sdk/" + std::string(static_cast<std::size_t>(kPipeBytes) * 2, 'x');
    }
    probeRun(fakeSdkApi(), record, ProbeHooks{fakeWaited});
    json expected = bothReports(record).document;
    expected["exitStatus"] = 128 + SIGINT;

    const Written whole = documentInterrupted(record, {SIGINT});
    EXPECT_EQ(whole.signal, SIGINT);
    const json document = json::parse(whole.bytes, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << whole.bytes.size() << " bytes";
    // Each report says when it was made, and the two may fall in different seconds.
    ASSERT_TRUE(document["madeAt"].is_string());
    EXPECT_EQ(document["madeAt"].get<std::string>().size(), std::string("2026-12-14T01:02:03Z").size());
    expected["madeAt"] = document["madeAt"];
    EXPECT_EQ(document, expected);

    const Written cut = documentInterrupted(record, {SIGINT, SIGTERM});
    EXPECT_EQ(cut.signal, SIGTERM);
    EXPECT_LT(cut.bytes.size(), whole.bytes.size());
    EXPECT_TRUE(json::parse(cut.bytes, nullptr, false).is_discarded());
}
#endif

}  // namespace
