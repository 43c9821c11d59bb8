#include "platform/child_backend.h"

#include <chrono>

PlatformRead platformReadChildLine(PlatformChild& child, std::string& line, unsigned timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    line.clear();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::size_t end = child.pending.find('\n');
        if (end != std::string::npos) {
            line.assign(child.pending, 0, end);
            child.pending.erase(0, end + 1);
            return PlatformRead::Line;
        }
        if (child.pending.size() > kMaxChildLine) {
            return PlatformRead::TooLong;
        }
        // Something the child started may hold the pipe open after the child itself has ended:
        // the child's end is the end, once what it wrote before has been read.
        PlatformChildEnd how;
        const bool ended = platformWaitChild(child, 0, how);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Room for one more byte than a line may have: its end, or the proof that it is too long.
        char buffer[4096];
        const std::size_t room = kMaxChildLine + 1 - child.pending.size();
        std::size_t got = 0;
        const ChildOutput output = childReadSome(child, buffer, room < sizeof buffer ? room : sizeof buffer, got,
                                                 ended || left <= 0 ? 0U : static_cast<unsigned>(left));
        child.pending.append(buffer, got);
        if (got > 0) {
            continue;
        }
        if (output == ChildOutput::Closed || ended) {
            line.swap(child.pending);
            child.pending.clear();
            return PlatformRead::Ended;
        }
        if (Clock::now() >= deadline) {
            return PlatformRead::TimedOut;
        }
    }
}
