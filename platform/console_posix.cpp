#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

void (*g_onInterrupt)(int status) = nullptr;

extern "C" void interruptHandler(int signalNumber)
{
    // SIGHUP (the terminal has gone) ends the run as SIGTERM does.
    const int status = signalNumber == SIGINT ? 130 : 143;
    if (g_onInterrupt == nullptr) {
        _exit(status);
    }
    // The callback ends the process, or leaves that to the main thread when it is in the middle
    // of something that must not be cut short.
    g_onInterrupt(status);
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
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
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
