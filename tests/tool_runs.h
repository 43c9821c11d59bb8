// Runs of the real ircapture against the simulated SDK, each in scratch folders of its own and
// all started together, so that a table of runs waits the tool's 3-second pause once.
#pragma once

#include "child_process.h"
#include "test_support.h"  // recordFigure, sameBytes

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// One run of the tool: where its SDK comes from, how the simulator is set, what limits it has.
struct ToolRun {
    std::string name;
    std::vector<std::filesystem::path> libraries;  // copied into the run's SDK folder
    std::vector<std::pair<std::string, std::string>> settings;
    long long fileSizeLimit = -1;
    bool besideProgram = false;         // the libraries go beside a copy of the program instead
    std::filesystem::path sdkFolder{};  // when set, the SDK is found here and nothing is copied
    std::filesystem::path program{};    // when set, run this program instead of ircapture
    std::vector<std::string> arguments{};
    // Passed on to ChildRequest: standard output to a pipe without a reader, or natively to a file
    // such as /dev/full, and natively a signal sent some time after the start.
    std::filesystem::path stdoutPath{};
    bool stdoutToReaderlessPipe = false;
    bool stdoutClosed = false;  // started without a standard output
    int signalNumber = 0;
    unsigned signalAfterMs = 0;
    bool ownProcessGroup = false;  // natively: the signal goes to a process group of the run's own
    bool terminal = false;         // natively: run in a terminal of its own, SIGINT typed as Ctrl+C
};

struct Outcome {
    std::filesystem::path work;  // the run's current directory
    ChildResult result;
    std::string log;  // the simulator's call log
};

// A library of the complete simulator, or of the one built without `entry`.
std::filesystem::path simulatorLibrary(const char* library);
std::filesystem::path simulatorLibraryWithout(const char* entry, const char* library);
// A text file under a library's name, in a scratch folder of its own: what a loader must refuse.
std::filesystem::path notALibrary(const char* name);
std::vector<std::filesystem::path> fullSdk();
const std::filesystem::path& programPath();

// Makes each run's folders, lets `prepare` fill its current directory, then runs all at once.
// Every run's simulator log is checked with expectQuietSimulator.
std::vector<Outcome> runAll(const std::vector<ToolRun>& runs,
                            const std::function<void(const ToolRun&, const std::filesystem::path&)>& prepare = nullptr);

// Runs one as runAll does and, while it runs, calls `watch` every few milliseconds with what it
// has written to standard output so far, and its process (as RunningChild has it).
Outcome runWatched(const ToolRun& run,
                   const std::function<void(const std::string& outputSoFar, std::intptr_t process)>& watch);

// Natively: runs one as runAll does and sends it its signal (interruptChild) as soon as `ready`
// says so, given the run's process id, its standard output so far and the simulator's log so far.
// A run that has not ended 10 s after the signal fails the test and is killed.
using InterruptWhen =
    std::function<bool(unsigned long processId, const std::string& outputSoFar, const std::string& logSoFar)>;
Outcome runInterrupted(const ToolRun& run, const InterruptWhen& ready);
// For runInterrupted: once the log, or the output, holds a line that starts with `line`.
InterruptWhen onceLogged(const std::string& line);
InterruptWhen oncePrinted(const std::string& line);

// Fails the current test, once, when the simulator's log holds a line saying it was called
// against the SDK's contract ("BREACH ...") or could not read one of its settings ("SETTING ...").
void expectQuietSimulator(const std::string& runName, const std::string& log);

// The runs of a table whose rows hold theirs in `run`.
template <typename Case> std::vector<ToolRun> runsOf(const std::vector<Case>& cases)
{
    std::vector<ToolRun> runs;
    runs.reserve(cases.size());
    for (const Case& test : cases) {
        runs.push_back(test.run);
    }
    return runs;
}

// The calls in the simulator's log, by name ("load" lines keep the library's name).
std::vector<std::string> loggedCalls(const std::string& log);
// The names every bound run logs around what it asks: loads, delegate, Start ... Stop, delegate check.
std::vector<std::string> boundCalls(const std::vector<std::string>& queries);

// The report with each non-null pointer replaced by "PTR", once checked to be 16 lowercase digits;
// line ends normalised to LF.
std::string withoutPointers(const std::string& report);

// The simulator's "ramp" scene: gray byte i is i mod 256, RGB24 byte 3i+k is gray byte i plus k.
std::vector<std::uint8_t> rampGray(std::size_t pixels);
std::vector<std::uint8_t> rampRgb(std::size_t pixels);
