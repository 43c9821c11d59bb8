#include "delegate_check.h"

#include "call_log.h"

#include <atomic>
#include <cstddef>
#include <memory>

namespace {

// The delegate's results are checked against a bitmap of this many results: enough for 11 hours of
// frames, and with load threads for the 2^28 calls they can make at full speed in a few seconds.
constexpr std::size_t kResultsChecked = std::size_t{1} << 20U;
constexpr std::size_t kResultsCheckedUnderLoad = std::size_t{1} << 28U;

// Never destroyed: a thread the caller never stopped may still be calling at exit.
struct DelegateCheck {
    std::atomic<SimDelegate> delegate{nullptr};
    // One bit per result seen, and the calls that broke the rule.
    std::unique_ptr<std::atomic<std::uint64_t>[]> seen;
    std::size_t seenBits = 0;
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::uint64_t> repeated{0};
    std::atomic<std::uint64_t> outOfRange{0};
};

DelegateCheck& check()
{
    static DelegateCheck* const state = new DelegateCheck;
    return *state;
}

}  // namespace

void setDelegate(SimDelegate delegate)
{
    check().delegate.store(delegate);
}

SimDelegate currentDelegate()
{
    return check().delegate.load();
}

void beginDelegateCheck(int loadThreads)
{
    DelegateCheck& state = check();
    state.seenBits = loadThreads > 0 ? kResultsCheckedUnderLoad : kResultsChecked;
    // Value-initialised: every bit starts clear.
    state.seen.reset(new std::atomic<std::uint64_t>[state.seenBits / 64U]());
    state.calls.store(0U);
    state.repeated.store(0U);
    state.outOfRange.store(0U);
}

void callDelegate()
{
    DelegateCheck& state = check();
    const SimDelegate delegate = state.delegate.load();
    if (delegate == nullptr) {
        return;
    }
    const int result = delegate(nullptr, nullptr);
    state.calls.fetch_add(1U);
    if (result < 1 || static_cast<std::size_t>(result) >= state.seenBits) {
        state.outOfRange.fetch_add(1U);
        return;
    }
    const auto index = static_cast<std::size_t>(result);
    const std::uint64_t bit = std::uint64_t{1} << (index % 64U);
    if ((state.seen[index / 64U].fetch_or(bit) & bit) != 0U) {
        state.repeated.fetch_add(1U);
    }
}

void loadDelegate(bool (*keepGoing)())
{
    const DelegateCheck& state = check();
    while (keepGoing() && state.calls.load() + 1U < state.seenBits) {
        callDelegate();
    }
}

void logDelegateCheck()
{
    const DelegateCheck& state = check();
    const std::uint64_t calls = state.calls.load();
    bool contiguous = state.repeated.load() == 0U && state.outOfRange.load() == 0U;
    for (std::uint64_t result = 1; contiguous && result <= calls; ++result) {
        const auto index = static_cast<std::size_t>(result);
        contiguous = (state.seen[index / 64U].load() & (std::uint64_t{1} << (index % 64U))) != 0U;
    }
    const auto count = static_cast<unsigned long long>(calls);
    if (contiguous) {
        logLine("delegate calls=%llu results=1..%llu", count, count);
    } else {
        logLine("BREACH delegate results over %llu calls are not 1..%llu, each once (%llu repeated, %llu out of range)",
                count, count, static_cast<unsigned long long>(state.repeated.load()),
                static_cast<unsigned long long>(state.outOfRange.load()));
    }
}
