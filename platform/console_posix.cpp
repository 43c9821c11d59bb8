#include "platform/console.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace {

void (*g_onInterrupt)(int status) = nullptr;

extern "C" void interruptHandler(int signalNumber)
{
    // The callback ends the process, or leaves that to the main thread when it is in the middle
    // of something that must not be cut short.
    g_onInterrupt(128 + signalNumber);
}

}  // namespace

void platformOnInterrupt(void (*onInterrupt)(int status))
{
    g_onInterrupt = onInterrupt;
    struct sigaction action {};
    action.sa_handler = interruptHandler;
    // When the handler returns (the program is in a step it must finish), calls cut short by it
    // go on instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored when the program started (nohup, or a shell's background job) is the
        // user's choice, and stays ignored.
        struct sigaction inherited {};
        if (sigaction(signalNumber, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signalNumber, &action, nullptr);
    }
}

void platformEndInterrupted(int status)
{
    // Death by the signal itself, not an exit status: a shell running the program in a loop or a
    // script then stops as it does for any program the user interrupts. The signal is blocked
    // while its handler runs, so it is let through once its default action is back.
    const int signalNumber = status - 128;
    signal(signalNumber, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signalNumber);
    // cppcheck-suppress unreachableCode ; raise returns where a sanitizer kept the signal
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
    // cppcheck-suppress unreachableCode ; as above
    _exit(status);
}

void platformExitNow(int status)
{
    _exit(status);
}

void platformIgnoreBrokenPipe()
{
    signal(SIGPIPE, SIG_IGN);
}

bool platformSystemVersion(char* system, std::size_t systemSize, char* machine, std::size_t machineSize)
{
    if (systemSize > 0) {
        system[0] = '\0';
    }
    if (machineSize > 0) {
        machine[0] = '\0';
    }
    return false;
}

void platformUtf8Console() {}

void platformRestoreConsole() {}

void platformIgnoreFileSizeSignal()
{
    signal(SIGXFSZ, SIG_IGN);
}

unsigned platformOpenClosedStandardStreams()
{
    unsigned closed = 0;
    // In this order, each open takes the lowest free number: the descriptor just found closed.
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        closed |= 1U << static_cast<unsigned>(descriptor);
        const int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != descriptor) {
            dup2(opened, descriptor);
            close(opened);
        }
    }
    return closed;
}
