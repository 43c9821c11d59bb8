/*
 * Runs the real tool, or another program, as child processes against the simulated SDK and reads
 * back what they leave. prepareRun gives each run a scratch folder holding "work" as its current
 * directory, "streams" for the simulator's call log named by SIMCAM_LOG, and "sdk" or "app" for
 * the copied libraries. It then turns the ToolRun into a ChildRequest. finishRun reads the log and
 * checks it with expectQuietSimulator. runAll prepares every run before starting them all
 * together, while runWatched and runInterrupted each start one run and poll it. The remaining
 * functions build expected values: library paths, call lists, reports with pointers masked, and
 * ramp frames.
 */
#include "tool_runs.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#if !defined(_WIN32)
#include <csignal>
#endif

namespace fs = std::filesystem;

namespace {

// Where the build put the complete simulator, and each variant lacking one export: given by the
// build system ("ENTRY=FOLDER|ENTRY=FOLDER..."), so that a multi-configuration layout is found too.
const fs::path kSimulatorFull = IRCAPTURE_SIMULATOR_FULL_DIR;
const char* const kSimulatorWithout = IRCAPTURE_SIMULATOR_WITHOUT;

// Byte i is i / step plus plus * (i % step), mod 256. For rampRgb (step 3, plus 1), byte 7 is
// pixel 2, channel 1: 2 + 1 = 3.
std::vector<std::uint8_t> ramp(std::size_t bytes, unsigned step, unsigned plus)
{
    std::vector<std::uint8_t> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        data[i] = static_cast<std::uint8_t>((i / step + plus * (i % step)) & 0xFFU);
    }
    return data;
}

}  // namespace

const fs::path& programPath()
{
    static const fs::path program = IRCAPTURE_PROGRAM;
    return program;
}

fs::path simulatorLibrary(const char* library)
{
    return kSimulatorFull / library;
}

fs::path simulatorLibraryWithout(const char* entry, const char* library)
{
    // Scans the build's "ENTRY=FOLDER|ENTRY=FOLDER" string segment by segment. With
    // "Stop=/b/s|Start=/b/t" and entry "Start", the first segment is skipped and "/b/t/<library>"
    // is returned; the "=" in the key keeps one entry name from matching a longer one.
    const std::string all = kSimulatorWithout;
    const std::string key = std::string(entry) + "=";
    for (std::size_t at = 0; at < all.size();) {
        std::size_t end = all.find('|', at);
        end = end == std::string::npos ? all.size() : end;
        if (all.compare(at, key.size(), key) == 0) {
            return fs::path(all.substr(at + key.size(), end - at - key.size())) / library;
        }
        at = end + 1;
    }
    // The test fails, but the full simulator's library is still given so that the run can go on.
    ADD_FAILURE() << "the build made no simulator without " << entry;
    return kSimulatorFull / library;
}

fs::path notALibrary(const char* name)
{
    // Each call gets a folder of its own, so two such files never collide.
    const fs::path folder = makeScratchFolder("not-a-library");
    fs::path path = folder / name;
    const std::string text = "This is not a library.\n";
    writeBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
    return path;
}

std::vector<fs::path> fullSdk()
{
    return {simulatorLibrary("ThermalSDK.dll"), simulatorLibrary("CoreSDKLib.dll"), simulatorLibrary("SimCamera.dll")};
}

namespace {

// Makes the run's folders and SDK, lets `prepare` fill its current directory, and gives how to
// start it.
ChildRequest prepareRun(const ToolRun& run, const std::function<void(const ToolRun&, const fs::path&)>& prepare,
                        Outcome& outcome)
{
    const fs::path root = makeScratchFolder("binary");
    const fs::path streams = root / "streams";
    outcome.work = root / "work";
    fs::create_directories(outcome.work);
    fs::create_directories(streams);
    fs::path program = run.program.empty() ? programPath() : run.program;
    fs::path libraryFolder = root / "sdk";
    fs::create_directories(libraryFolder);
    // The program is copied into "app" and the libraries go there. The "sdk" folder is still made
    // and stays empty, and it is still where sdkFolder points unless the run sets one.
    if (run.besideProgram) {
        libraryFolder = root / "app";
        fs::create_directories(libraryFolder);
        const fs::path original = program;
        program = libraryFolder / original.filename();
        fs::copy_file(original, program);
    }
    for (const fs::path& library : run.libraries) {
        // Overwriting lets a later library of the same file name replace an earlier one.
        fs::copy_file(library, libraryFolder / library.filename(), fs::copy_options::overwrite_existing);
    }
    // prepare runs once the libraries are in place and before the request is built, so it can fill
    // the work folder.
    if (prepare) {
        prepare(run, outcome.work);
    }
    const fs::path sdkFolder = run.sdkFolder.empty() ? root / "sdk" : run.sdkFolder;
    ChildRequest request{program, outcome.work, sdkFolder, run.settings, run.fileSizeLimit, streams};
    // Each run's log lies in its own streams folder, so runs started together never write into one
    // log.
    request.environment.emplace_back("SIMCAM_LOG", (streams / "calls.log").string());
    request.args = run.arguments;
    request.stdoutPath = run.stdoutPath;
    request.stdoutToReaderlessPipe = run.stdoutToReaderlessPipe;
    request.stdoutClosed = run.stdoutClosed;
    request.signalNumber = run.signalNumber;
    request.signalAfterMs = run.signalAfterMs;
    request.ownProcessGroup = run.ownProcessGroup;
    request.terminal = run.terminal;
    return request;
}

void finishRun(const ToolRun& run, const ChildRequest& request, const ChildResult& result, Outcome& outcome)
{
    outcome.result = result;
    // A run that wrote no log gives empty text, and expectQuietSimulator then finds nothing to
    // complain of.
    outcome.log = readText(request.streamFolder / "calls.log");
    expectQuietSimulator(run.name, outcome.log);
}

}  // namespace

std::vector<Outcome> runAll(const std::vector<ToolRun>& runs,
                            const std::function<void(const ToolRun&, const fs::path&)>& prepare)
{
    std::vector<ChildRequest> requests;
    std::vector<Outcome> outcomes(runs.size());
    // Every run is prepared before any is started, so the tool's pause is waited only once for the
    // whole table; results are paired with runs by index.
    for (std::size_t i = 0; i < runs.size(); ++i) {
        requests.push_back(prepareRun(runs[i], prepare, outcomes[i]));
    }
    const std::vector<ChildResult> results = runChildren(requests);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        finishRun(runs[i], requests[i], results[i], outcomes[i]);
    }
    return outcomes;
}

Outcome runWatched(const ToolRun& run, const std::function<void(const std::string&, std::intptr_t)>& watch)
{
    Outcome outcome;
    const ChildRequest request = prepareRun(run, nullptr, outcome);
    RunningChild child = startChild(request);
    // watch is called only while the child runs, so a child that ends before the first poll is
    // never watched.
    while (childRunning(child)) {
        watch(childOutputSoFar(child), child.process);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    finishRun(run, request, waitChild(child), outcome);
    return outcome;
}

#if !defined(_WIN32)
Outcome runInterrupted(const ToolRun& run, const InterruptWhen& ready)
{
    Outcome outcome;
    const ChildRequest request = prepareRun(run, nullptr, outcome);
    RunningChild child = startChild(request);
    // Each poll reads the child's output and the whole log afresh.
    const auto isReady = [&] {
        return ready(static_cast<unsigned long>(child.process), childOutputSoFar(child),
                     readText(request.streamFolder / "calls.log"));
    };
    bool readyNow = false;
    // The assignment keeps the last answer. If the child ends first, readyNow stays false and the
    // expectation fails, but the signal is still sent.
    while (childRunning(child) && !(readyNow = isReady())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(readyNow) << run.name << ": ended before it could be interrupted";
    interruptChild(child);
    // After the signal the child gets 10 s; then it is killed, so the test cannot hang, and its
    // result is still collected.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (childRunning(child) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (childRunning(child)) {
        ADD_FAILURE() << run.name << ": still running 10 s after the signal";
        kill(static_cast<pid_t>(child.process), SIGKILL);
    }
    finishRun(run, request, waitChild(child), outcome);
    return outcome;
}

namespace {

bool holdsLine(const std::string& text, const std::string& line)
{
    const std::vector<std::string> lines = textLines(text);
    // A starts-with test on each line: "fault stop hang" matches a line "fault stop hang after 10
    // s".
    return std::any_of(lines.begin(), lines.end(),
                       [&line](const std::string& held) { return held.rfind(line, 0) == 0; });
}

}  // namespace

InterruptWhen onceLogged(const std::string& line)
{
    // The line is captured by value, so the predicate outlives the caller's string.
    return [line](unsigned long /*processId*/, const std::string& /*output*/, const std::string& log) {
        return holdsLine(log, line);
    };
}

InterruptWhen oncePrinted(const std::string& line)
{
    return [line](unsigned long /*processId*/, const std::string& output, const std::string& /*log*/) {
        return holdsLine(output, line);
    };
}
#endif

void expectQuietSimulator(const std::string& runName, const std::string& log)
{
    std::string complaints;
    for (const std::string& line : textLines(log)) {
        if (line.rfind("BREACH", 0) == 0 || line.rfind("SETTING", 0) == 0) {
            complaints += "\n  " + line;
        }
    }
    if (!complaints.empty()) {
        ADD_FAILURE() << "the simulator of run \"" << runName << "\" complained:" << complaints;
    }
}

std::vector<std::string> loggedCalls(const std::string& log)
{
    std::vector<std::string> names;
    for (const std::string& line : textLines(log)) {
        // A line without a space is kept whole; "MAG_GetOutputBMPdata channel=0" becomes
        // "MAG_GetOutputBMPdata".
        names.push_back(line.rfind("load ", 0) == 0 ? line : line.substr(0, line.find(' ')));
    }
    return names;
}

std::vector<std::string> boundCalls(const std::vector<std::string>& queries)
{
    // For queries {"MAG_GetOutputBMPdata"}, this gives both loads, SetNewIRFrameDelegate, Start,
    // MAG_GetOutputBMPdata, Stop and delegate.
    std::vector<std::string> all = {"load ThermalSDK.dll", "load CoreSDKLib.dll", "SetNewIRFrameDelegate", "Start"};
    all.insert(all.end(), queries.begin(), queries.end());
    all.insert(all.end(), {"Stop", "delegate"});
    return all;
}

std::string withoutPointers(const std::string& report)
{
    std::string lines;
    for (std::string line : textLines(report)) {
        // "buf=" and 16 lowercase hex digits end a channel line; all zeros stays as it is.
        const std::size_t at = line.rfind("buf=");
        // Only the last "buf=" counts, and exactly 16 characters must follow it: "ch 0
        // buf=00007ffd1234abcd" becomes "ch 0 buf=PTR", while uppercase digits or another length
        // stay as they are.
        if (at != std::string::npos && line.size() == at + 4 + 16) {
            const std::string digits = line.substr(at + 4);
            if (digits.find_first_not_of("0123456789abcdef") == std::string::npos && digits != "0000000000000000") {
                line.replace(at + 4, 16, "PTR");
            }
        }
        // Every line ends with LF, a last line that had none included; textLines has already
        // dropped the CRs.
        lines += line + "\n";
    }
    return lines;
}

std::vector<std::uint8_t> rampGray(std::size_t pixels)
{
    return ramp(pixels, 1, 0);
}

std::vector<std::uint8_t> rampRgb(std::size_t pixels)
{
    return ramp(pixels * 3, 3, 1);
}
