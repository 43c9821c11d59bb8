// Runs a program of the project (the real ircapture, or ircapture-png) as a child process, several at once, each in a
// folder of its own and with the SDK libraries found only in the folder the test chose.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct ChildRequest {
    std::filesystem::path program;
    std::filesystem::path workFolder;  // the child's current directory
    std::filesystem::path sdkFolder;   // searched for libraries (LD_LIBRARY_PATH, or first on PATH)
    std::vector<std::pair<std::string, std::string>> environment;  // added to a copy of ours, less SIMCAM_*
    long long fileSizeLimit = -1;        // largest file the child may write, in bytes; -1: no limit
    std::filesystem::path streamFolder;  // where its standard output and error are kept
    std::vector<std::string> args{};     // the command-line arguments after the program's name
    // Standard output goes to a pipe whose reader has gone, or (natively only) to this file
    // instead (e.g. /dev/full); natively, `signalNumber`, when set, is sent `signalAfterMs` after
    // the start.
    std::filesystem::path stdoutPath{};
    bool stdoutToReaderlessPipe = false;
    bool stdoutClosed = false;   // started without a standard output at all
    long long memoryLimit = -1;  // natively: the child's address space (ulimit -v), in bytes; -1: none
    int signalNumber = 0;
    unsigned signalAfterMs = 0;
    // Natively: started in a process group of its own, which the signal is sent to, as a terminal
    // sends Ctrl+C to every process of the job in the foreground (a shell and what it runs).
    bool ownProcessGroup = false;
    // Natively: started as a terminal's foreground job, in a session of its own whose controlling
    // terminal, a pseudo-terminal, is its standard input; SIGINT is then typed there as Ctrl+C, and
    // any other signal is sent to its process group.
    bool terminal = false;
};

struct ChildResult {
    int status = -1;  // exit status; 128 + signal when killed by one
    std::string out;  // standard output, as written
    std::string err;
    int signal = 0;  // natively: the signal that ended it, 0 when it exited by itself
};

// Starts every child, then waits for all of them.
std::vector<ChildResult> runChildren(const std::vector<ChildRequest>& requests);

// A child that has been started and not yet waited for, so that its output can be looked at while
// it runs.
struct RunningChild {
    ChildRequest request;
    std::intptr_t process = 0;  // the process id, or on Windows its handle; 0 when it did not start
    bool ended = false;         // once set, `status` holds its exit status
    int status = -1;
    int signal = 0;     // natively: the signal that ended it, 0 when it exited by itself
    int terminal = -1;  // natively: the pseudo-terminal's own side, when it was started in one
};

RunningChild startChild(const ChildRequest& request);
// Natively: sends the child the request's signal, as runChildren does at its time.
void interruptChild(const RunningChild& child);
// Whether the child is still running; false once it has ended, or when it never started.
bool childRunning(RunningChild& child);
// What the child has written to its standard output so far.
std::string childOutputSoFar(const RunningChild& child);
// Waits for the child to end (if it has not yet) and gives what it did.
ChildResult waitChild(RunningChild& child);

// Whether a file-size limit can be set for a child on this platform.
bool childFileSizeLimitSupported();

// Whether the process with this id is still running (natively a zombie counts as ended).
bool processRunning(unsigned long id);
// Waits up to `milliseconds` for it to end; true when it has.
bool processEndsWithin(unsigned long id, unsigned milliseconds);
