/*
 * Holds both ends of the SDK child. The child loads the two libraries, binds, and calls Start, the
 * pause, each channel's gray and RGB24 queries and Stop, writing each answer as one line to its
 * parent. Before each call it sends a "step" line naming that call. The check's side reads the
 * lines in the same order through the child* functions, timing each read against the limit of the
 * call last announced. The first hang, crash or exit is stored once in the SdkChild's failure,
 * after which every read gives false, and the last four functions turn that failure into the
 * report's words.
 */
#include "sdk_child.h"

#include "platform/console.h"
#include "platform/library.h"
#include "tool/capture.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

// ---- The child ----

PlatformFile g_parent = kNoPlatformFile;

// Every message but the crash line goes out through here, as one formatted line on the channel
// runSdkChild takes first.
void send(const ChildMessage& message)
{
    const std::string line = formatChildMessage(message);
    platformWriteAll(g_parent, line.data(), line.size());
}

// Installed through platformOnCrash, so it runs as the child crashes. It builds its line in a
// fixed buffer instead of a std::string. When the parent's await sees that line, it reports this
// end instead of the one the system gives.
void sendCrash(const PlatformChildEnd& how)
{
    char line[kCrashLineSize];
    platformWriteAll(g_parent, line, formatCrashLine(how, line));
}

// Runs as context.beforeCall before each call. A negative channel leaves the field out, which the
// parent reads back as -1.
void sendStep(CheckCall call, std::int32_t channel)
{
    ChildMessage step{"step", {{"call", checkCallName(call)}}};
    if (channel >= 0) {
        step.fields.emplace_back("channel", std::to_string(channel));
    }
    send(step);
}

std::string number(long long value)
{
    return std::to_string(value);
}

std::string flag(bool value)
{
    return value ? "1" : "0";
}

// The keys here are the ones childGray reads back, so a key renamed on one side needs the same
// name on the other.
void sendGray(const ChannelAnswer& answer)
{
    char pointer[24];
    std::snprintf(pointer, sizeof pointer, "0x%llx", static_cast<unsigned long long>(answer.pointer));
    send({"gray",
          {{"channel", number(answer.channel)},
           {"status", number(answer.gray.status)},
           {"pointer", pointer},
           {"width", number(answer.gray.width)},
           {"height", number(answer.gray.height)},
           {"rgb24", flag(answer.rgb24Asked)},
           {"bytes", number(static_cast<long long>(answer.rgb24Bytes))}}});
}

// Sent only when the gray answer set rgb24Asked, matching the parent, which calls childRgb24 only
// then.
void sendRgb24(const ChannelAnswer& answer)
{
    send({"rgb24",
          {{"channel", number(answer.channel)},
           {"no-memory", flag(answer.rgb24NoMemory)},
           {"status", number(answer.rgb24Status)},
           {"past", number(static_cast<long long>(answer.rgb24Past))},
           {"width", number(answer.widthAfter)},
           {"height", number(answer.heightAfter)}}});
}

}  // namespace

int runSdkChild()
{
    // The channel is taken and the crash handler installed before any SDK code runs, so even a
    // crash in a library's start-up code reaches the parent.
    g_parent = platformTakeParentChannel();
    platformOnCrash(sendCrash);
    SdkApi sdk;
    // Loaded exactly as ircapture loads them: the folder first, then both by bare name.
    prepareSdkSearch();
    // Each library is announced by its own step before it loads, so a hang or crash in its
    // start-up code is charged to loading that library by name.
    for (const char* library : {kThermalLibrary, kCoreLibrary}) {
        send({"step", {{"call", checkCallName(CheckCall::Load)}, {"library", library}}});
        SdkLoadError error;
        void* handle = loadSdkLibrary(library, &error);
        (std::strcmp(library, kThermalLibrary) == 0 ? sdk.thermalLibrary : sdk.coreLibrary) = handle;
        if (handle == nullptr) {
            send({"load",
                  {{"library", library},
                   {"loaded", "0"},
                   {"code", number(static_cast<long long>(error.code))},
                   {"text", error.text}}});
        } else {
            // The path is sent empty when platformLibraryPath cannot give it.
            char path[1024] = {};
            send({"load",
                  {{"library", library},
                   {"loaded", "1"},
                   {"path", platformLibraryPath(handle, path, sizeof path) ? path : ""}}});
        }
    }
    // Only exports of a loaded library are looked up and sent, so the parent must ask childExport
    // just for those, in kSdkExports order. A missing library already makes `all` false.
    bool all = sdk.thermalLibrary != nullptr && sdk.coreLibrary != nullptr;
    for (const SdkExport& entry : kSdkExports) {
        void* library = sdkLibraryHandle(sdk, entry.library);
        if (library != nullptr) {
            const bool found = platformFindExport(library, entry.name) != nullptr;
            all = all && found;
            send({"export", {{"name", entry.name}, {"found", flag(found)}}});
        }
    }
    // Every entry point is there, so this binds without a word.
    const bool bound = all && bindSdk(sdk, stderr);
    send({"bound", {{"ok", flag(bound)}}});
    if (bound) {
        // beforeCall makes every call the ask functions make announce itself, so the parent can
        // time and name it.
        CheckContext context{nullptr, [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
        context.beforeCall = sendStep;
        const StartAnswer start = askStart(sdk, context);
        send({"start", {{"status", number(start.status)}}});
        const DelegateAnswer delegate = askDelegate(context, start.callsInStart);
        send({"delegate", {{"calls", number(delegate.calls)}, {"threads", number(delegate.threads)}}});
        // Channels run from kFirstChannel to kLastChannel inclusive. The gray buffer askGray
        // returns is handed on to askRgb24 for the same channel.
        for (std::int32_t channel = kFirstChannel; channel <= kLastChannel; ++channel) {
            const std::uint8_t* gray = nullptr;
            ChannelAnswer answer = askGray(sdk, channel, context, gray);
            sendGray(answer);
            if (answer.rgb24Asked) {
                askRgb24(sdk, answer, gray, context);
                sendRgb24(answer);
            }
        }
        send({"stop", {{"calls", number(askStop(sdk, context).callsAfterStop)}}});
    }
    // Sent whether or not the SDK bound.
    send({"done", {}});
    // At once: nothing of the SDK's runs again (its threads, its code at unload).
    platformExitNow(0);
}

// ---- The check's side ----

struct SdkChild {
    PlatformChild* process = nullptr;
    CheckCall call = CheckCall::Load;  // the call the child said it is in
    std::int32_t channel = -1;
    std::string library;
    std::chrono::steady_clock::time_point since;  // when it said so
    bool crashTold = false;                       // the child sent a crash line
    PlatformChildEnd crash;
    SdkFailure failure;
};

SdkChild* startSdkChild(char* reason, std::size_t reasonSize)
{
    // Nothing is made until the process has started, so a null return leaks nothing.
    PlatformChild* process = platformStartSelf({kCheckChildArgument}, reason, reasonSize);
    if (process == nullptr) {
        return nullptr;
    }
    auto* child = new SdkChild;
    child->process = process;
    // Its first step, which its own start counts towards.
    child->library = kThermalLibrary;
    child->since = std::chrono::steady_clock::now();
    return child;
}

void endSdkChild(SdkChild* child)
{
    if (child != nullptr) {
        platformEndChild(child->process);
        delete child;
    }
}

const SdkFailure& sdkChildFailure(const SdkChild& child)
{
    return child.failure;
}

namespace {

unsigned limitOf(const SdkChild& child)
{
    // Only Pause and Watch pass a wait to checkCallLimitMs (kStartWaitMs and kCheckStopWatchMs),
    // and every other call passes 0.
    const unsigned wait =
        child.call == CheckCall::Pause ? kStartWaitMs : (child.call == CheckCall::Watch ? kCheckStopWatchMs : 0U);
    return checkCallLimitMs(child.call, wait);
}

void fail(SdkChild& child, SdkFailureKind kind, const PlatformChildEnd& how)
{
    // Records the step the child last announced, so the failure names the call, channel and
    // library in progress.
    child.failure.kind = kind;
    child.failure.call = child.call;
    child.failure.channel = child.channel;
    child.failure.library = child.library;
    child.failure.limitMs = limitOf(child);
    child.failure.how = how;
    platformEndChild(child.process);
    child.process = nullptr;
}

// Reads up to the next message of `kind`, following the child's steps and timing each one. Lines
// that are not messages (a library's own writes that reached the pipe all the same, a line cut
// off by a crash) are passed over.
bool await(SdkChild& child, const char* kind, ChildMessage& message)
{
    // A failure is final: each later read gives false at once.
    if (child.failure.kind != SdkFailureKind::None) {
        return false;
    }
    for (;;) {
        // Time runs from the last step, not from this read, so answers that follow one step share
        // a single limit. For example, with a 10000 ms limit and 4000 ms already spent, this read
        // waits at most 6000 ms.
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - child.since);
        const long long left = static_cast<long long>(limitOf(child)) - spent.count();
        std::string line;
        // When no time is left, the read counts as timed out without waiting at all.
        const PlatformRead read = left > 0 ? platformReadChildLine(*child.process, line, static_cast<unsigned>(left))
                                           : PlatformRead::TimedOut;
        if (read == PlatformRead::TimedOut) {
            fail(child, SdkFailureKind::Hang, PlatformChildEnd{});
            return false;
        }
        if (read == PlatformRead::Ended) {
            // The process is ended to learn how it ended. A crash line the child sent earlier
            // wins, otherwise an exit is Exit and any other end is Crash.
            PlatformChild* process = child.process;
            child.process = nullptr;
            const PlatformChildEnd end = platformEndChild(process);
            if (child.crashTold) {
                fail(child, SdkFailureKind::Crash, child.crash);
            } else {
                fail(child, end.kind == PlatformEndKind::Exited ? SdkFailureKind::Exit : SdkFailureKind::Crash, end);
            }
            return false;
        }
        ChildMessage got;
        if (!parseChildMessage(line, got)) {
            continue;
        }
        CheckCall call = CheckCall::Load;
        // A step updates the call, channel and library and restarts the clock. The channel falls
        // back to -1 and the library to empty when absent, since only load steps carry one.
        if (got.kind == "step" && got.field("call") != nullptr && checkCallNamed(*got.field("call"), call)) {
            long long channel = -1;
            child.call = call;
            child.channel = got.number("channel", channel) ? static_cast<std::int32_t>(channel) : -1;
            child.library = got.field("library") != nullptr ? *got.field("library") : std::string();
            child.since = std::chrono::steady_clock::now();
        } else if (crashOf(got, child.crash)) {
            child.crashTold = true;
        } else if (got.kind == kind) {
            message = got;
            return true;
        }
    }
}

// A number of the message, or `fallback` when it has none.
long long numberOf(const ChildMessage& message, const char* key, long long fallback = 0)
{
    // A key that is missing or not a number gives the fallback.
    long long value = fallback;
    return message.number(key, value) ? value : fallback;
}

std::string textOf(const ChildMessage& message, const char* key)
{
    const std::string* text = message.field(key);
    return text != nullptr ? *text : std::string();
}

}  // namespace

bool childLoad(SdkChild& child, const char* library, LoadAnswer& answer)
{
    ChildMessage message;
    // A load message for a different library gives false but sets no failure, so later reads still
    // go on.
    if (!await(child, "load", message) || textOf(message, "library") != library) {
        return false;
    }
    // Only exactly 1 counts as loaded, and a missing key counts as not loaded.
    answer.loaded = numberOf(message, "loaded") == 1;
    answer.path = textOf(message, "path");
    answer.error.code = static_cast<unsigned long>(numberOf(message, "code"));
    // Text longer than error.text is cut off to fit by snprintf.
    std::snprintf(answer.error.text, sizeof answer.error.text, "%s", textOf(message, "text").c_str());
    return true;
}

bool childExport(SdkChild& child, const char* name, bool& found)
{
    ChildMessage message;
    // As in childLoad, a different name gives false with no failure recorded.
    if (!await(child, "export", message) || textOf(message, "name") != name) {
        return false;
    }
    found = numberOf(message, "found") == 1;
    return true;
}

bool childBound(SdkChild& child, bool& bound)
{
    ChildMessage message;
    if (!await(child, "bound", message)) {
        return false;
    }
    bound = numberOf(message, "ok") == 1;
    return true;
}

bool childStart(SdkChild& child, StartAnswer& answer)
{
    ChildMessage message;
    if (!await(child, "start", message)) {
        return false;
    }
    answer.status = static_cast<unsigned>(numberOf(message, "status"));
    return true;
}

bool childDelegate(SdkChild& child, DelegateAnswer& answer)
{
    ChildMessage message;
    if (!await(child, "delegate", message)) {
        return false;
    }
    answer.calls = static_cast<std::uint32_t>(numberOf(message, "calls"));
    answer.threads = static_cast<unsigned>(numberOf(message, "threads"));
    return true;
}

bool childGray(SdkChild& child, ChannelAnswer& answer)
{
    ChildMessage message;
    if (!await(child, "gray", message)) {
        return false;
    }
    answer.channel = static_cast<std::int32_t>(numberOf(message, "channel"));
    answer.gray.status = static_cast<std::int32_t>(numberOf(message, "status"));
    answer.pointer = static_cast<std::uint64_t>(numberOf(message, "pointer"));
    // hasPointer is derived from the pointer's value alone, and a missing key gives 0, which reads
    // as no pointer.
    answer.gray.hasPointer = answer.pointer != 0;
    answer.gray.width = static_cast<std::int32_t>(numberOf(message, "width"));
    answer.gray.height = static_cast<std::int32_t>(numberOf(message, "height"));
    answer.rgb24Asked = numberOf(message, "rgb24") == 1;
    answer.rgb24Bytes = static_cast<std::size_t>(numberOf(message, "bytes"));
    return true;
}

bool childRgb24(SdkChild& child, ChannelAnswer& answer)
{
    ChildMessage message;
    if (!await(child, "rgb24", message)) {
        return false;
    }
    answer.rgb24NoMemory = numberOf(message, "no-memory") == 1;
    answer.rgb24Status = static_cast<std::int32_t>(numberOf(message, "status"));
    answer.rgb24Past = static_cast<std::size_t>(numberOf(message, "past"));
    answer.widthAfter = static_cast<std::int32_t>(numberOf(message, "width"));
    answer.heightAfter = static_cast<std::int32_t>(numberOf(message, "height"));
    return true;
}

bool childStop(SdkChild& child, StopAnswer& answer)
{
    ChildMessage message;
    if (!await(child, "stop", message)) {
        return false;
    }
    answer.callsAfterStop = static_cast<std::uint32_t>(numberOf(message, "calls"));
    return true;
}

namespace {

// "in Start", "while loading ThermalSDK.dll", "in the 3000 ms after Start".
std::string whereText(const SdkFailure& failure)
{
    // Load, Pause and Watch are named by place, every other call as "in " followed by its name,
    // for example "in Start".
    switch (failure.call) {
    case CheckCall::Load:
        return "while loading " + failure.library;
    case CheckCall::Pause:
        return "in the " + std::to_string(kStartWaitMs) + " ms after Start";
    case CheckCall::Watch:
        return "in the " + std::to_string(kCheckStopWatchMs) + " ms after Stop";
    case CheckCall::SetDelegate:
    case CheckCall::Start:
    case CheckCall::Gray:
    case CheckCall::Rgb24:
    case CheckCall::Stop:
        break;
    }
    return std::string("in ") + checkCallName(failure.call);
}

}  // namespace

std::string sdkFailureText(const SdkFailure& failure)
{
    // The end's description is appended only for Crash and Exit. A hang reports its limit instead.
    const std::string how = " (" + platformChildEndText(failure.how) + ")";
    switch (failure.kind) {
    case SdkFailureKind::None:
        return "";
    case SdkFailureKind::Hang:
        // Loading, the two waits and any other call each get their own wording, for example "the
        // SDK held up the check in the 3000 ms after Start for more than …".
        if (failure.call == CheckCall::Load) {
            return "loading " + failure.library + " has not finished after " + limitText(failure.limitMs);
        }
        if (failure.call == CheckCall::Pause || failure.call == CheckCall::Watch) {
            return std::string("the SDK held up the check ") + whereText(failure) + " for more than " +
                   limitText(failure.limitMs);
        }
        return std::string(checkCallName(failure.call)) + " has not returned after " + limitText(failure.limitMs);
    case SdkFailureKind::Crash:
        if (failure.call == CheckCall::Pause || failure.call == CheckCall::Watch) {
            return "the SDK crashed on a thread of its own " + whereText(failure) + how;
        }
        return "the SDK crashed " + whereText(failure) + how;
    case SdkFailureKind::Exit:
        return "the SDK ended the process " + whereText(failure) + how;
    }
    return "";
}

std::string sdkFailureReason(const SdkFailure& failure)
{
    // The same place as the FAIL line, but with neither the limit nor how the process ended.
    switch (failure.kind) {
    case SdkFailureKind::None:
        return "";
    case SdkFailureKind::Hang:
        return "the SDK hangs " + whereText(failure);
    case SdkFailureKind::Crash:
        return "the SDK crashed " + whereText(failure);
    case SdkFailureKind::Exit:
        return "the SDK ended the process " + whereText(failure);
    }
    return "";
}

const char* sdkFailureHint(const SdkFailure& failure)
{
    // Crash and None share the closing text, so kind None still gets that hint.
    switch (failure.kind) {
    case SdkFailureKind::Hang:
        return "the SDK waits for something that does not come: is the camera connected and powered, and its driver "
               "installed?";
    case SdkFailureKind::Exit:
        return "the SDK ends the program itself: report it to the camera's vendor";
    case SdkFailureKind::None:
    case SdkFailureKind::Crash:
        break;
    }
    return "is the camera connected and its driver installed? If so, report the crash to the camera's vendor";
}

std::string sdkFailureSubject(const SdkFailure& failure)
{
    // The call maps onto the check it was part of: SetDelegate counts as "start", the pause after
    // Start as "delegate", and both Stop and the watch after it as "stop".
    switch (failure.call) {
    case CheckCall::Load:
        return "load " + failure.library;
    case CheckCall::SetDelegate:
    case CheckCall::Start:
        return "start";
    case CheckCall::Pause:
        return "delegate";
    case CheckCall::Gray:
        return "channel " + std::to_string(failure.channel);
    case CheckCall::Rgb24:
        return "channel " + std::to_string(failure.channel) + " RGB24";
    case CheckCall::Stop:
    case CheckCall::Watch:
        break;
    }
    return "stop";
}
