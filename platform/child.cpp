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
        char buffer[65536];
        const std::size_t room = kMaxChildLine + 1 - child.pending.size();
        std::size_t got = 0;
        const std::size_t asked = room < sizeof buffer ? room : sizeof buffer;
        const ChildOutput output =
            childReadSome(child, buffer, asked, got, ended || left <= 0 ? 0U : static_cast<unsigned>(left));
        child.pending.append(buffer, got);
        // More may be there at once; but bytes that trickle in without ending a line get no more
        // time than silence does.
        if (got > 0) {
            const bool trickle =
                got < asked && !ended && Clock::now() >= deadline && child.pending.find('\n') == std::string::npos;
            // cppcheck takes `asked` for 0, which the line cap above rules out.
            // cppcheck-suppress knownConditionTrueFalse
            if (trickle) {
                return PlatformRead::TimedOut;
            }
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
