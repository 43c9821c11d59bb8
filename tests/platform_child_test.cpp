// The platform's child process, through this program run again as its own child: lines read with
// a time limit, a cut-off last line, crashes caught and named, hangs ended, output the child's
// libraries print kept off the channel, and no child outliving its parent. Its own main: run with
// "--child MODE" it is the child.
#include "check/check_side/link.h"
#include "check/check_side/link_reader.h"
#include "check/sdk_side/child_lines.h"
#include "check/sdk_side/probe.h"
#include "child_process.h"
#include "common/ending.h"
#include "fake_sdk.h"
#include "platform/child.h"
#include "platform/console.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

PlatformFile g_channel = kNoPlatformFile;

void send(const std::string& line)
{
    const std::string text = line + "\n";
    platformWriteAll(g_channel, text.data(), text.size());
}

// The token of the crash lines this test's children send.
constexpr char kToken[] = "00112233445566778899aabbccddeeff";

void tellCrash(const PlatformChildEnd& how)
{
    char line[kCrashLineSize];
    platformWriteAll(g_channel, line, formatCrashLine(kToken, how, line));
}

std::string crashLine(const char* kind, unsigned long code)
{
    return std::string("{\"token\":\"") + kToken + "\",\"crash\":\"" + kind + "\",\"code\":" + std::to_string(code) +
           "}";
}

void hang()
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// A child as the check runs it: it takes the link's token and sends its lines to the last, of an SDK
// that does not load, or of a whole run that finds no frame; then ends as `end` says.
int sdkChildThatEnds(bool run, const std::string& end)
{
    const std::string token = takeLinkToken();
    CheckRecord record;
    std::string lines;
    for (int i = 0; i < kLibraryCount; ++i) {
        lines += formatStepLine(token, ProbeStep::Load, i);
        record.loads[i].answered = true;
        record.loads[i].loaded = run;
        lines += formatAnswerLine(token, record, kAnswerLoad, i);
    }
    for (int i = 0; run && i < kExportCount; ++i) {
        record.exportFound[i] = true;
        lines += formatAnswerLine(token, record, kAnswerExport, i);
    }
    record.bound = run;
    lines += formatAnswerLine(token, record, kAnswerBound, 0);
    if (run) {
        record.startStatus = 1;
        record.delegateCalls = 75;
        record.delegateMs = kStartWaitMs;
        record.delegateThreads = 1;
        lines += formatStepLine(token, ProbeStep::Start, 0) + formatAnswerLine(token, record, kAnswerStart, 0) +
                 formatStepLine(token, ProbeStep::Pause, 0) + formatAnswerLine(token, record, kAnswerDelegate, 0);
        for (int i = 0; i < kChannelCount; ++i) {
            lines += formatStepLine(token, ProbeStep::Gray, i) + formatAnswerLine(token, record, kAnswerGray, i);
        }
        // No frame anywhere: none comes in the look for a late one either.
        record.lateMs = kCheckLateMs;
        record.lateEndMs = kCheckLateMs;
        lines += formatAnswerLine(token, record, kAnswerAgain, 0) + formatStepLine(token, ProbeStep::Late, 0) +
                 formatAnswerLine(token, record, kAnswerLate, 0) + formatStepLine(token, ProbeStep::Stop, 0) +
                 formatStepLine(token, ProbeStep::Watch, 0) + formatAnswerLine(token, record, kAnswerStop, 0);
    }
    lines += formatAnswerLine(token, record, kAnswerDone, 0);
    platformWriteAll(g_channel, lines.data(), lines.size());
    if (end == "hang") {
        hang();
    }
    if (end == "crash") {
        const std::uintptr_t volatile address = 16;
        *reinterpret_cast<volatile int*>(address) = 1;  // NOLINT(performance-no-int-to-ptr): the crash itself
    }
    // At once, as the check's child ends.
    platformExitNow(end == "exit" ? 3 : 0);
}

volatile char g_first = 0;

int deepen(int depth, const volatile char* previous)
{
    volatile char page[4096];
    page[0] = previous[0];
    // The page is read after the call, so every level keeps its own: no compiler can make this a loop.
    const int below = depth <= 0 ? 0 : deepen(depth - 1, page);
    return below + page[0] + page[sizeof page - 1];
}

#if !defined(_WIN32)
// ---- The user's interrupt around the watch's answer ----

// A record whose libraries loaded and bound, on both sides of the link.
CheckRecord boundRecord()
{
    CheckRecord record;
    for (LoadRecord& load : record.loads) {
        load = {true, true, "/sdk", 0, ""};
    }
    for (int i = 0; i < kExportCount; ++i) {
        record.exportAnswered[i] = record.exportFound[i] = true;
    }
    record.boundAnswered = record.bound = true;
    record.watchSeconds = kWatchMinSeconds;
    return record;
}

std::string g_linkToken;
bool g_signalBeforeAnswer = false;

void sendLine(const std::string& line)
{
    platformWriteAll(g_channel, line.data(), line.size());
}

void sendStep(ProbeStep step, int index)
{
    sendLine(formatStepLine(g_linkToken, step, index));
}

void sendSample(const WatchSample& sample)
{
    sendLine(formatSampleLine(g_linkToken, sample));
}

// Ctrl+C at a terminal reaches the check and the SDK's process together. The check's signal lands
// while it waits for the watch's answer and that answer comes at once, or a while after the answer;
// then the SDK's process dies of the signal too. Each signal comes after a pause in which the check
// has read all there was and waits in its read, as it does most of the time.
void sendAnswerInterrupted(const CheckRecord& record, int answer, int index)
{
    if (answer != kAnswerWatch) {
        sendLine(formatAnswerLine(g_linkToken, record, answer, index));
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (g_signalBeforeAnswer) {
        kill(getppid(), SIGINT);
    }
    sendLine(formatAnswerLine(g_linkToken, record, answer, index));
    if (!g_signalBeforeAnswer) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(getppid(), SIGINT);
    }
    raise(SIGINT);
}

// The SDK's process of a watch of kWatchMinSeconds against the fake, its waits injected.
int interruptedWatchChild(bool signalBeforeAnswer)
{
    g_linkToken = takeLinkToken();
    g_signalBeforeAnswer = signalBeforeAnswer;
    FakeSdkSetup camera;
    camera.callsWhileRunning = 75;
    camera.channels[0] = {1, true, 4, 3};
    fakeSdkReset(camera);
    CheckRecord record = boundRecord();
    probeRun(fakeSdkApi(), record, ProbeHooks{fakeWaited, sendStep, sendAnswerInterrupted, nullptr, sendSample});
    return 0;  // the interrupt must have ended it before
}

// The check's side of that watch, with the check's ending: tells how its record ended.
int interruptedWatchCheck(const std::string& when)
{
    installEnding();
    CheckRecord record = boundRecord();
    WatchState watch;
    SdkLink* link = startSdkLink(record, {"--child", "interrupted-watch-" + when}, false, &watch);
    if (link == nullptr) {
        return 9;
    }
    while (awaitAnswer(record, *link)) {
    }
    send("held=" + std::to_string(heldInterrupt()) + " interrupted=" + (record.interrupted ? "1" : "0") +
         " failure=" + std::to_string(static_cast<int>(record.failure)) + " how=" + record.how);
    endSdkLink(link);
    return 0;
}
#endif

// What the child does in each mode.
int childMain(const std::string& mode)
{
    g_channel = platformTakeParentChannel();
    platformOnCrash(tellCrash);
    if (mode == "lines") {
        send("one");
        send("two");
        std::printf("printed by a library\n");
        std::fflush(stdout);
        send("three");
        return 0;
    }
    if (mode == "cut-off") {
        send("whole");
        platformWriteAll(g_channel, "cut", 3);
        return 7;
    }
    if (mode == "long") {
        // A line as long as a line may be, then one that never ends.
        send(std::string(kMaxChildLine, 'x'));
        const std::string more(4096, 'y');
        while (platformWriteAll(g_channel, more.data(), more.size())) {
        }
        return 0;
    }
    if (mode == "close-output") {
        // Closes the channel, as an SDK that closes what it does not own would, and lives on.
        platformCloseFile(g_channel);
        hang();
    }
#if !defined(_WIN32)
    if (mode == "leave-group") {
        // Leaves whatever process group it was put in, for another of the session's.
        setpgid(0, getpgid(0) == getpid() ? getpgid(getppid()) : 0);
        send("id " + std::to_string(thisProcessId()));
        hang();
    }
    if (mode == "setsid-grandchild" || mode == "setsid-orphan") {
        // Starts a grandchild that leaves for a session of its own, tells its id; then hangs, or
        // ends and leaves it an orphan.
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            setsid();
            hang();
        }
        send("id " + std::to_string(grandchild));
        if (mode == "setsid-orphan") {
            return 0;
        }
        hang();
    }
    if (mode == "daemon") {
        // Starts a daemon as one is started: a fork, a session of its own, a second fork whose
        // parent ends, and a program run with an empty environment. Tells its id and hangs.
        const pid_t first = fork();
        if (first == 0) {
            setsid();
            const pid_t daemon = fork();
            if (daemon == 0) {
                char sleepName[] = "sleep";
                char seconds[] = "300";
                char* const arguments[] = {sleepName, seconds, nullptr};
                char* const noEnvironment[] = {nullptr};
                execve("/bin/sleep", arguments, noEnvironment);
                _exit(127);
            }
            send("id " + std::to_string(daemon));
            _exit(0);
        }
        waitpid(first, nullptr, 0);
        hang();
    }
    if (mode == "interrupted-watch-before" || mode == "interrupted-watch-after") {
        return interruptedWatchChild(mode == "interrupted-watch-before");
    }
    if (mode == "watch-check-before" || mode == "watch-check-after") {
        return interruptedWatchCheck(mode.substr(mode.rfind('-') + 1));
    }
    if (mode == "stderr-writer") {
        std::fprintf(stderr, "written to the terminal\n");
        std::fflush(stderr);
        send("written");
        return 0;
    }
    if (mode == "stderr-driver") {
        // Run in a terminal: its child writes to the terminal, and must not be stopped for that.
        char reason[256];
        PlatformChild* child = platformStartSelf({"--child", "stderr-writer"}, "", reason, sizeof reason);
        std::string line;
        const bool written = child != nullptr && platformReadChildLine(*child, line, 5000) == PlatformRead::Line;
        platformEndChild(child);
        return written ? 0 : 3;
    }
#endif
    if (mode.rfind("unbound-then-", 0) == 0 || mode.rfind("run-then-", 0) == 0) {
        return sdkChildThatEnds(mode[0] == 'r', mode.substr(mode.find("-then-") + 6));
    }
    if (mode == "input") {
        // Sends back what it was given, and then what its standard input still holds: nothing.
        send(platformTakeStartInput(8));
        char rest[16];
        send(std::to_string(std::fread(rest, 1, sizeof rest, stdin)));
        return 0;
    }
    if (mode == "drip") {
        // A byte every few milliseconds, never a line end.
        for (;;) {
            platformWriteAll(g_channel, "x", 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (mode == "late") {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        send("late");
        return 0;
    }
    if (mode == "segv") {
        send("ready");
        // A bad pointer, as a member read through a null one would be (and not null itself, which
        // the undefined-behaviour checker would stop at before the crash).
        const std::uintptr_t volatile address = 16;
        *reinterpret_cast<volatile int*>(address) = 1;  // NOLINT(performance-no-int-to-ptr): the crash itself
    }
    if (mode == "overflow") {
        send("ready");
        return deepen(INT_MAX, &g_first);
    }
    if (mode == "abort") {
        send("ready");
        std::abort();
    }
    if (mode == "exit") {
        send("ready");
        std::exit(5);
    }
    if (mode == "hang") {
        send("id " + std::to_string(thisProcessId()));
        hang();
    }
    if (mode == "parent" || mode == "daemon-parent") {
        // Starts a hanging child of its own (one that started a daemon), tells its id and the
        // child's (the daemon's), and hangs.
        char reason[256];
        PlatformChild* child =
            platformStartSelf({"--child", mode == "parent" ? "hang" : "daemon"}, "", reason, sizeof reason);
        std::string line;
        if (child == nullptr || platformReadChildLine(*child, line, 10000) != PlatformRead::Line) {
            return 9;
        }
        platformOnInterrupt([](int status) {
            platformEndChildren();
            platformExitNow(status);
        });
        send(std::to_string(thisProcessId()) + " " + line.substr(3));
        hang();
    }
    return 2;
}

PlatformChild* startMode(const char* mode, const std::string& input = "")
{
    char reason[256] = {};
    PlatformChild* child = platformStartSelf({"--child", mode}, input, reason, sizeof reason);
    EXPECT_NE(child, nullptr) << reason;
    return child;
}

TEST(PlatformChild, LinesArriveInOrderAndTheEndIsSeen)
{
    PlatformChild* child = startMode("lines");
    ASSERT_NE(child, nullptr);
    std::string line;
    // What a library prints to standard output goes to standard error, not into the channel.
    for (const char* expected : {"one", "two", "three"}) {
        ASSERT_EQ(platformReadChildLine(*child, line, 10000), PlatformRead::Line);
        EXPECT_EQ(line, expected);
    }
    EXPECT_EQ(platformReadChildLine(*child, line, 10000), PlatformRead::Ended);
    EXPECT_EQ(line, "");
    const PlatformChildEnd end = platformEndChild(child);
    EXPECT_EQ(end.kind, PlatformEndKind::Exited);
    EXPECT_EQ(end.code, 0U);
    EXPECT_EQ(platformChildEndText(end), "exit status 0");
}

// What the child is given arrives on its standard input alone, whole, and is then gone from it.
TEST(PlatformChild, TheChildTakesItsInputOnce)
{
    PlatformChild* child = startMode("input", "a token");
    ASSERT_NE(child, nullptr);
    std::string line;
    for (const char* expected : {"a token", "0"}) {
        ASSERT_EQ(platformReadChildLine(*child, line, 10000), PlatformRead::Line);
        EXPECT_EQ(line, expected);
    }
    EXPECT_EQ(platformReadChildLine(*child, line, 10000), PlatformRead::Ended);
    EXPECT_EQ(platformEndChild(child).code, 0U);
}

// The check's side of the link takes the last answer only once the child has ended by itself,
// cleanly, within the limit: a hang, a crash or a status after it is the SDK's, in Stop after a run,
// whose answer is then withdrawn.
TEST(PlatformChild, TheLastAnswerStandsOnlyOnACleanEnd)
{
    // Every step's limit, the child's start in the first: under a sanitizer, on a busy machine, that
    // takes seconds.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    const unsigned limit = 3000;
#else
    const unsigned limit = 1000;
#endif
    setEnvironment(kLimitOverrideVariable, std::to_string(limit).c_str());
#if defined(_WIN32)
    const ProbeFailure crashed = ProbeFailure::Crash;
    const std::string crash = "exception 0xC0000005, access violation";
#elif defined(__SANITIZE_THREAD__)
    // ThreadSanitizer keeps a raised signal for itself: the child ends with 128 + the signal.
    const ProbeFailure crashed = ProbeFailure::Exit;
    const std::string crash = "exit status 139";
#else
    const ProbeFailure crashed = ProbeFailure::Crash;
    const std::string crash = "signal SIGSEGV";
#endif
    const struct {
        std::string end;
        ProbeFailure failure;
        std::string how;
    } ends[] = {
        {"return", ProbeFailure::None, ""},
        {"hang", ProbeFailure::Hang, ""},
        {"crash", crashed, crash},
        {"exit", ProbeFailure::Exit, "exit status 3"},
    };
    for (const bool run : {false, true}) {
        for (const auto& test : ends) {
            const std::string mode = (run ? "run-then-" : "unbound-then-") + test.end;
            SCOPED_TRACE(mode);
            CheckRecord record;
            SdkLink* link = startSdkLink(record, {"--child", mode});
            ASSERT_NE(link, nullptr) << record.how;
            while (awaitAnswer(record, *link)) {
            }
            endSdkLink(link);
            EXPECT_TRUE(record.ended && record.boundAnswered);
            EXPECT_EQ(record.bound, run);
            EXPECT_EQ(record.failure, test.failure);
            EXPECT_EQ(record.how, test.how);
            EXPECT_EQ(record.stopAnswered, run && test.failure == ProbeFailure::None);
            if (test.failure != ProbeFailure::None) {
                EXPECT_EQ(record.failedStep, run ? ProbeStep::Stop : ProbeStep::Load);
            }
            if (test.failure == ProbeFailure::Hang) {
                EXPECT_EQ(record.limitMs, limit);
            }
        }
    }
    setEnvironment(kLimitOverrideVariable, "");
}

TEST(PlatformChild, ACutOffLastLineIsGivenWithTheEnd)
{
    PlatformChild* child = startMode("cut-off");
    ASSERT_NE(child, nullptr);
    std::string line;
    ASSERT_EQ(platformReadChildLine(*child, line, 10000), PlatformRead::Line);
    EXPECT_EQ(line, "whole");
    EXPECT_EQ(platformReadChildLine(*child, line, 10000), PlatformRead::Ended);
    EXPECT_EQ(line, "cut");
    const PlatformChildEnd end = platformEndChild(child);
    EXPECT_EQ(end.kind, PlatformEndKind::Exited);
    EXPECT_EQ(end.code, 7U);
}

// A child that writes without end and no line end fills no more than a line's worth of memory:
// the read says so, and the child is ended.
TEST(PlatformChild, ALineLongerThanTheCapIsRefused)
{
    PlatformChild* child = startMode("long");
    ASSERT_NE(child, nullptr);
    std::string line;
    ASSERT_EQ(platformReadChildLine(*child, line, 10000), PlatformRead::Line);
    EXPECT_EQ(line, std::string(kMaxChildLine, 'x'));
    EXPECT_EQ(platformReadChildLine(*child, line, 10000), PlatformRead::TooLong);
    EXPECT_EQ(line, "");
    // Asked again, it reads no further.
    EXPECT_EQ(platformReadChildLine(*child, line, 0), PlatformRead::TooLong);
    const PlatformChildEnd end = platformEndChild(child);
    EXPECT_NE(platformChildEndText(end), "exit status 0");
}

TEST(PlatformChild, AReadWaitsAtMostItsLimit)
{
    PlatformChild* child = startMode("late");
    ASSERT_NE(child, nullptr);
    std::string line;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(platformReadChildLine(*child, line, 50), PlatformRead::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(250));
    ASSERT_EQ(platformReadChildLine(*child, line, 10000), PlatformRead::Line);
    EXPECT_EQ(line, "late");
    EXPECT_EQ(platformReadChildLine(*child, line, 10000), PlatformRead::Ended);
    EXPECT_EQ(platformChildEndText(platformEndChild(child)), "exit status 0");
}

// Bytes that trickle in without a line end do not hold a read past its limit: at a byte every 5 ms,
// a read that waited for the line or for kMaxChildLine would take minutes.
TEST(PlatformChild, ATrickleIsNoLongerWaitedForThanSilence)
{
    PlatformChild* child = startMode("drip");
    ASSERT_NE(child, nullptr);
    std::string line;
    for (int read = 0; read < 3; ++read) {
        EXPECT_EQ(platformReadChildLine(*child, line, 100), PlatformRead::TimedOut);
    }
    platformEndChild(child);
}

// Each way a process can end, as the parent reads it: the child's own crash line (natively the
// signal's number, on Windows the exception's code) and its end.
TEST(PlatformChild, EachCrashIsToldAndNamed)
{
    struct Case {
        const char* mode;
        const char* crashKind;  // of the crash line, with the code below; empty: none
        PlatformEndKind kind;
        unsigned long code;
        const char* text;
    };
#if defined(_WIN32)
    const Case cases[] = {
        {"segv", "exception", PlatformEndKind::Exception, 0xC0000005UL, "exception 0xC0000005, access violation"},
        {"overflow", "exception", PlatformEndKind::Exception, 0xC00000FDUL, "exception 0xC00000FD, stack overflow"},
        {"abort", "", PlatformEndKind::Exited, 3, "exit status 3"},
        {"exit", "", PlatformEndKind::Exited, 5, "exit status 5"},
    };
#else
    const Case cases[] = {
        {"segv", "signal", PlatformEndKind::Signal, SIGSEGV, "signal SIGSEGV"},
        {"overflow", "signal", PlatformEndKind::Signal, SIGSEGV, "signal SIGSEGV"},
        {"abort", "signal", PlatformEndKind::Signal, SIGABRT, "signal SIGABRT"},
        {"exit", "", PlatformEndKind::Exited, 5, "exit status 5"},
    };
#endif
    std::vector<PlatformChild*> children;
    for (const Case& test : cases) {
        children.push_back(startMode(test.mode));
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
        const Case& test = cases[i];
        SCOPED_TRACE(test.mode);
        ASSERT_NE(children[i], nullptr);
        std::string line;
        ASSERT_EQ(platformReadChildLine(*children[i], line, 20000), PlatformRead::Line);
        EXPECT_EQ(line, "ready");
        std::vector<std::string> lines;
        PlatformRead read = PlatformRead::Line;
        while ((read = platformReadChildLine(*children[i], line, 20000)) == PlatformRead::Line) {
            lines.push_back(line);
        }
        EXPECT_EQ(read, PlatformRead::Ended);
        if (test.crashKind[0] != '\0') {
            EXPECT_EQ(lines, std::vector<std::string>{crashLine(test.crashKind, test.code)});
        } else {
            EXPECT_TRUE(lines.empty());
        }
        const PlatformChildEnd end = platformEndChild(children[i]);
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer keeps a raised signal for itself: the child ends with 128 + the signal
        // instead, which the crash line it sent first makes up for.
        if (test.kind == PlatformEndKind::Signal) {
            EXPECT_EQ(platformChildEndText(end), "exit status " + std::to_string(128 + test.code));
            continue;
        }
#endif
        EXPECT_EQ(end.kind, test.kind);
        EXPECT_EQ(end.code, test.code);
        EXPECT_EQ(platformChildEndText(end), test.text);
    }
}

TEST(PlatformChild, AHangingChildIsEndedWhenItIsNoLongerWaitedFor)
{
    PlatformChild* child = startMode("hang");
    ASSERT_NE(child, nullptr);
    std::string line;
    ASSERT_EQ(platformReadChildLine(*child, line, 10000), PlatformRead::Line);
    ASSERT_EQ(line.rfind("id ", 0), 0U) << line;
    const unsigned long id = std::stoul(line.substr(3));
    EXPECT_EQ(platformReadChildLine(*child, line, 100), PlatformRead::TimedOut);
    EXPECT_TRUE(processRunning(id));
    platformEndChild(child);
    EXPECT_TRUE(processEndsWithin(id, 5000));
}

// A child that closed its output but still runs is told apart from one that has ended.
TEST(PlatformChild, AChildThatClosedItsOutputIsSeenStillRunning)
{
    PlatformChild* child = startMode("close-output");
    ASSERT_NE(child, nullptr);
    std::string line;
    EXPECT_EQ(platformReadChildLine(*child, line, 10000), PlatformRead::Ended);
    PlatformChildEnd end;
    EXPECT_FALSE(platformWaitChild(*child, 100, end));
    end = platformEndChild(child);
    // And one that has ended is seen so.
    PlatformChild* exiting = startMode("exit");
    ASSERT_NE(exiting, nullptr);
    EXPECT_EQ(platformReadChildLine(*exiting, line, 10000), PlatformRead::Line);
    EXPECT_EQ(platformReadChildLine(*exiting, line, 10000), PlatformRead::Ended);
    ASSERT_TRUE(platformWaitChild(*exiting, 10000, end));
    EXPECT_EQ(platformChildEndText(end), "exit status 5");
    platformEndChild(exiting);
}

#if !defined(_WIN32)
// A child that leaves its process group is still ended, and soon. Should platformEndChild hang,
// the child is killed here after a generous while, for the test to fail rather than hang.
TEST(PlatformChild, AChildThatLeftItsGroupIsEnded)
{
    PlatformChild* child = startMode("leave-group");
    ASSERT_NE(child, nullptr);
    std::string line;
    ASSERT_EQ(platformReadChildLine(*child, line, 10000), PlatformRead::Line);
    ASSERT_EQ(line.rfind("id ", 0), 0U) << line;
    const auto id = static_cast<pid_t>(std::stoul(line.substr(3)));
    std::atomic<bool> ended{false};
    std::thread ending([child, &ended] {
        platformEndChild(child);
        ended = true;
    });
    for (int i = 0; i < 1000 && !ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended.load()) << "platformEndChild did not come back";
    if (!ended) {
        kill(id, SIGKILL);
    }
    ending.join();
    EXPECT_FALSE(processRunning(static_cast<unsigned long>(id)));
}

// What a child started is ended with it, also after leaving for a session of its own, also when
// the child has already ended and left it an orphan, and also a daemon that kept nothing of the
// child's, not even its environment.
TEST(PlatformChild, WhatAChildStartedEndsWithIt)
{
    for (const char* mode : {"setsid-grandchild", "setsid-orphan", "daemon"}) {
        SCOPED_TRACE(mode);
        PlatformChild* child = startMode(mode);
        ASSERT_NE(child, nullptr);
        std::string line;
        ASSERT_EQ(platformReadChildLine(*child, line, 10000), PlatformRead::Line);
        ASSERT_EQ(line.rfind("id ", 0), 0U) << line;
        const unsigned long grandchild = std::stoul(line.substr(3));
        EXPECT_TRUE(processRunning(grandchild));
        if (std::string(mode) == "setsid-orphan") {
            PlatformChildEnd end;
            ASSERT_TRUE(platformWaitChild(*child, 10000, end));
        }
        platformEndChild(child);
        EXPECT_FALSE(processRunning(grandchild));
        if (processRunning(grandchild)) {
            kill(static_cast<pid_t>(grandchild), SIGKILL);
        }
    }
}

// The other children platformStartSelf started are each ended on their own: ending one leaves the
// other running. (Any other child of the process counts as one a child started: see the daemon.)
TEST(PlatformChild, OtherChildrenAreLeftAlone)
{
    PlatformChild* other = startMode("hang");
    PlatformChild* child = startMode("hang");
    ASSERT_NE(other, nullptr);
    ASSERT_NE(child, nullptr);
    std::string line;
    ASSERT_EQ(platformReadChildLine(*other, line, 10000), PlatformRead::Line);
    ASSERT_EQ(line.rfind("id ", 0), 0U) << line;
    const unsigned long otherId = std::stoul(line.substr(3));
    ASSERT_EQ(platformReadChildLine(*child, line, 10000), PlatformRead::Line);
    platformEndChild(child);
    EXPECT_TRUE(processRunning(otherId));
    EXPECT_EQ(platformReadChildLine(*other, line, 50), PlatformRead::TimedOut);
    platformEndChild(other);
    EXPECT_FALSE(processRunning(otherId));
}

// In a terminal that stops background jobs which write to it (stty tostop), a child that writes to
// standard error, the terminal, is not stopped: it is no background job but part of its parent's.
TEST(PlatformChild, AChildWritingToTheTerminalIsNotStopped)
{
    const std::string command = "script -qec 'stty tostop; \"" +
                                std::filesystem::read_symlink("/proc/self/exe").string() +
                                "\" --child stderr-driver' /dev/null >/dev/null";
    // A shell, to set the terminal up before the program runs in it.
    const int status = std::system(command.c_str());  // NOLINT(cert-env33-c)
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3) {
        GTEST_SKIP() << "no terminal could be had (script(1) gave " << WEXITSTATUS(status) << ")";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child was stopped as it wrote to the terminal";
}
#endif

// A parent that is killed, or interrupted, takes its child with it; one that is interrupted, a
// daemon its child started too.
TEST(PlatformChild, NoChildOutlivesItsParent)
{
    struct Case {
        const char* mode;
        bool interrupted;
    };
    const std::vector<Case> cases = {
        {"parent", false},
        {"parent", true},
#if !defined(_WIN32)
        {"daemon-parent", true},
#endif
    };
    for (const Case& test : cases) {
        const bool interrupted = test.interrupted;
        SCOPED_TRACE(std::string(test.mode) + (interrupted ? " interrupted" : " killed"));
        PlatformChild* parent = startMode(test.mode);
        ASSERT_NE(parent, nullptr);
        std::string line;
        // The parent's id and its child's.
        ASSERT_EQ(platformReadChildLine(*parent, line, 20000), PlatformRead::Line);
        std::size_t idEnd = 0;
        const unsigned long parentId = std::stoul(line, &idEnd);
        const unsigned long grandchild = std::stoul(line.substr(idEnd));
        EXPECT_TRUE(processRunning(grandchild));
#if defined(_WIN32)
        // Under Wine no console event can be sent to one process alone: both ways are a kill here.
        static_cast<void>(parentId);
        platformEndChild(parent);
#else
        if (interrupted) {
            kill(static_cast<pid_t>(parentId), SIGTERM);
            EXPECT_EQ(platformReadChildLine(*parent, line, 10000), PlatformRead::Ended);
            const PlatformChildEnd end = platformEndChild(parent);
            EXPECT_EQ(platformChildEndText(end), "exit status 143");
        } else {
            // Only the parent itself, not its group, so that only the parent-death signal can end the grandchild.
            kill(static_cast<pid_t>(parentId), SIGKILL);
            EXPECT_EQ(platformReadChildLine(*parent, line, 10000), PlatformRead::Ended);
            platformEndChild(parent);
        }
#endif
        EXPECT_TRUE(processEndsWithin(grandchild, 5000));
#if !defined(_WIN32)
        if (processRunning(grandchild)) {
            kill(static_cast<pid_t>(grandchild), SIGKILL);
        }
#endif
    }
}

#if !defined(_WIN32)
// Once the watch has begun, the user's interrupt is held for the check, which reports what it has
// and judges nothing: whether the signal lands just before the watch's answer is read or after it,
// the SDK's process dying of the same signal is never its crash. The check's side runs in a child
// of its own, with its ending installed.
TEST(PlatformChild, TheUsersInterruptAroundTheWatchsAnswerIsNeverTheSdksCrash)
{
    for (const char* when : {"before", "after"}) {
        SCOPED_TRACE(when);
        PlatformChild* check = startMode((std::string("watch-check-") + when).c_str());
        ASSERT_NE(check, nullptr);
        std::string line;
        ASSERT_EQ(platformReadChildLine(*check, line, 20000), PlatformRead::Line);
        EXPECT_EQ(line, "held=130 interrupted=1 failure=0 how=");
        EXPECT_EQ(platformReadChildLine(*check, line, 10000), PlatformRead::Ended);
        EXPECT_EQ(platformChildEndText(platformEndChild(check)), "exit status 0");
    }
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        return childMain(argv[2]);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
