// The new-frame delegate and the check of what it hands back. The delegate returns its call count,
// so over one run its results must be 1..N, each once, however many threads call it at once. Extra
// load threads, when asked for, call it as fast as they can to show that concurrent calls are safe.
#pragma once

#include <cstdint>

using SimDelegate = int (*)(void* frame, void* context);

void setDelegate(SimDelegate delegate);
SimDelegate currentDelegate();

// Forgets every result and makes room for the results of the run that begins.
void beginDelegateCheck(int loadThreads);

// Calls the delegate once, when there is one, and marks its result as seen.
void callDelegate();

// A load thread's body: calls the delegate until `keepGoing` says no, or the results checked are full.
void loadDelegate(bool (*keepGoing)());

// Logs the run's verdict: "delegate calls=N results=1..N", or a BREACH line.
void logDelegateCheck();
