#include "link.h"

#include "check/probe.h"

#include "platform/console.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

namespace {

// ---- Limits ----

bool environmentLimit(unsigned& milliseconds)
{
    const char* text = std::getenv(kLimitOverrideVariable);
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*end != '\0' || value == 0 || value > 3600000UL) {
        return false;
    }
    milliseconds = static_cast<unsigned>(value);
    return true;
}

// ---- Fields ----

// By ProbeAnswer.
const char* const kAnswerWords[] = {"load", "export", "bound", "start", "delegate",
                                    "gray", "rgb24",  "again", "stop",  "done"};
constexpr int kAnswerWordCount = static_cast<int>(sizeof kAnswerWords / sizeof kAnswerWords[0]);

bool escaped(unsigned char byte)
{
    return byte <= 0x20U || byte >= 0x7FU || byte == '%';
}

// A text as one field: "=" and the text, with %XX for the bytes that may not stand in a field.
std::string textField(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string field = "=";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (escaped(byte)) {
            field += '%';
            field += digits[byte >> 4U];
            field += digits[byte & 0xFU];
        } else {
            field += c;
        }
    }
    return field;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool readText(const std::string& field, std::string& text)
{
    if (field.empty() || field[0] != '=') {
        return false;
    }
    text.clear();
    for (std::size_t i = 1; i < field.size(); ++i) {
        if (field[i] != '%') {
            if (escaped(static_cast<unsigned char>(field[i]))) {
                return false;
            }
            text += field[i];
            continue;
        }
        const int high = i + 2 < field.size() ? hexValue(field[i + 1]) : -1;
        const int low = i + 2 < field.size() ? hexValue(field[i + 2]) : -1;
        if (high < 0 || low < 0) {
            return false;
        }
        text += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// A whole number in decimal, within low..high.
template <typename Number> bool readNumber(const std::string& field, Number low, Number high, Number& value)
{
    Number read{};
    const char* end = field.data() + field.size();
    const auto result = std::from_chars(field.data(), end, read);
    if (field.empty() || result.ec != std::errc() || result.ptr != end || read < low || read > high) {
        return false;
    }
    value = read;
    return true;
}

bool readInt32(const std::string& field, std::int32_t& value)
{
    return readNumber(field, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), value);
}

bool readUint32(const std::string& field, std::uint32_t& value)
{
    return readNumber(field, std::uint32_t{0}, std::numeric_limits<std::uint32_t>::max(), value);
}

bool readFlag(const std::string& field, bool& value)
{
    std::uint32_t number = 0;
    if (!readNumber<std::uint32_t>(field, 0, 1, number)) {
        return false;
    }
    value = number == 1;
    return true;
}

std::vector<std::string> fieldsOf(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = line.find(' ', begin);
        fields.push_back(line.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) {
            return fields;
        }
        begin = end + 1;
    }
}

// Puts answer `word`'s fields into the record; false when they are not what that answer has.
bool readAnswer(int word, int index, const std::vector<std::string>& f, CheckRecord& record)
{
    const std::size_t count = f.size();
    switch (word) {
    case kAnswerLoad: {
        LoadRecord load;
        if (index >= kLibraryCount || count != 6 || !readFlag(f[2], load.loaded) ||
            !readNumber<unsigned long>(f[3], 0, 0xFFFFFFFFUL, load.code) || !readText(f[4], load.path) ||
            !readText(f[5], load.text)) {
            return false;
        }
        load.answered = true;
        record.loads[index] = load;
        return true;
    }
    case kAnswerExport:
        if (index >= kExportCount || count != 3 || !readFlag(f[2], record.exportFound[index])) {
            return false;
        }
        record.exportAnswered[index] = true;
        return true;
    case kAnswerBound:
        if (index != 0 || count != 3 || !readFlag(f[2], record.bound)) {
            return false;
        }
        record.boundAnswered = true;
        return true;
    case kAnswerStart:
        if (index != 0 || count != 4 || !readNumber<unsigned>(f[2], 0, kStartStatusMask, record.startStatus) ||
            !readUint32(f[3], record.callsInStart)) {
            return false;
        }
        record.startAnswered = true;
        return true;
    case kAnswerDelegate:
        if (index != 0 || count != 4 || !readUint32(f[2], record.delegateCalls) ||
            !readNumber<unsigned>(f[3], 0, 1000000, record.delegateThreads)) {
            return false;
        }
        record.delegateAnswered = true;
        return true;
    case kAnswerGray: {
        ChannelRecord got;
        if (index >= kChannelCount || count != 9 || !readInt32(f[2], got.gray.status) ||
            !readFlag(f[3], got.gray.hasPointer) ||
            !readNumber(f[4], std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max(), got.pointer) ||
            !readInt32(f[5], got.gray.width) || !readInt32(f[6], got.gray.height) ||
            !readNumber(f[7], std::uint8_t{0}, std::uint8_t{255}, got.valueLow) ||
            !readNumber(f[8], got.valueLow, std::uint8_t{255}, got.valueHigh)) {
            return false;
        }
        got.grayAnswered = true;
        record.channels[index] = got;
        return true;
    }
    case kAnswerRgb24: {
        if (index >= kChannelCount) {
            return false;
        }
        ChannelRecord got = record.channels[index];
        if (count != 7 || !readFlag(f[2], got.rgb24NoMemory) || !readInt32(f[3], got.rgb24Status) ||
            !readNumber<std::uint32_t>(f[4], 0, kCheckGuardBytes, got.rgb24Past) || !readInt32(f[5], got.widthAfter) ||
            !readInt32(f[6], got.heightAfter)) {
            return false;
        }
        got.rgb24Answered = true;
        record.channels[index] = got;
        return true;
    }
    case kAnswerAgain:
        if (index != 0 || count != 5 || !readFlag(f[2], record.againAsked) || !readFlag(f[3], record.againSame) ||
            !readUint32(f[4], record.framesBetween)) {
            return false;
        }
        record.againAnswered = true;
        return true;
    case kAnswerStop:
        if (index != 0 || count != 3 || !readUint32(f[2], record.callsAfterStop)) {
            return false;
        }
        record.stopAnswered = true;
        return true;
    case kAnswerDone:
        return index == 0 && count == 2;
    default:
        return false;
    }
}

// Appends text or a number in decimal without the C library, for the crash line.
char* appendText(char* at, const char* text)
{
    while (*text != '\0') {
        *at++ = *text++;
    }
    return at;
}

char* appendDecimal(char* at, unsigned long value)
{
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10U);
        value /= 10U;
    } while (value != 0U);
    while (count > 0) {
        *at++ = digits[--count];
    }
    return at;
}

}  // namespace

unsigned probeStepLimitMs(ProbeStep step)
{
    unsigned limit = 0;
    const bool overridden = environmentLimit(limit);
    switch (step) {
    case ProbeStep::Load:
        return overridden ? limit : kLimitLoadMs;
    case ProbeStep::SetDelegate:
    case ProbeStep::Start:
        return overridden ? limit : kLimitStartMs;
    case ProbeStep::Pause:
        return kStartWaitMs + (overridden ? limit : kLimitMarginMs);
    case ProbeStep::Gray:
    case ProbeStep::Rgb24:
        return overridden ? limit : kLimitQueryMs;
    case ProbeStep::Again:
        return kCheckAgainMs + (overridden ? limit : kLimitMarginMs);
    case ProbeStep::Stop:
        return overridden ? limit : kLimitStopMs;
    case ProbeStep::Watch:
        break;
    }
    return kCheckStopWatchMs + (overridden ? limit : kLimitMarginMs);
}

std::string formatStepLine(ProbeStep step, int index)
{
    return std::string("step ") + probeStepName(step) + " " + std::to_string(index) + "\n";
}

std::string formatAnswerLine(const CheckRecord& record, int answer, int index)
{
    std::string line = std::string(kAnswerWords[answer]) + " " + std::to_string(index);
    const auto add = [&line](const std::string& field) { line += " " + field; };
    switch (answer) {
    case kAnswerLoad: {
        const LoadRecord& load = record.loads[index];
        add(load.loaded ? "1" : "0");
        add(std::to_string(load.code));
        add(textField(load.path));
        add(textField(load.text));
        break;
    }
    case kAnswerExport:
        add(record.exportFound[index] ? "1" : "0");
        break;
    case kAnswerBound:
        add(record.bound ? "1" : "0");
        break;
    case kAnswerStart:
        add(std::to_string(record.startStatus));
        add(std::to_string(record.callsInStart));
        break;
    case kAnswerDelegate:
        add(std::to_string(record.delegateCalls));
        add(std::to_string(record.delegateThreads));
        break;
    case kAnswerGray: {
        const ChannelRecord& channel = record.channels[index];
        add(std::to_string(channel.gray.status));
        add(channel.gray.hasPointer ? "1" : "0");
        add(std::to_string(channel.pointer));
        add(std::to_string(channel.gray.width));
        add(std::to_string(channel.gray.height));
        add(std::to_string(channel.valueLow));
        add(std::to_string(channel.valueHigh));
        break;
    }
    case kAnswerRgb24: {
        const ChannelRecord& channel = record.channels[index];
        add(channel.rgb24NoMemory ? "1" : "0");
        add(std::to_string(channel.rgb24Status));
        add(std::to_string(channel.rgb24Past));
        add(std::to_string(channel.widthAfter));
        add(std::to_string(channel.heightAfter));
        break;
    }
    case kAnswerAgain:
        add(record.againAsked ? "1" : "0");
        add(record.againSame ? "1" : "0");
        add(std::to_string(record.framesBetween));
        break;
    case kAnswerStop:
        add(std::to_string(record.callsAfterStop));
        break;
    default:
        break;
    }
    // The end mark: a line cut short is never taken for a whole one.
    return line + " .\n";
}

std::size_t formatCrashLine(const PlatformChildEnd& how, char* line)
{
    char* at = appendText(line, how.kind == PlatformEndKind::Exception ? "crash exception " : "crash signal ");
    at = appendDecimal(at, how.code & 0xFFFFFFFFUL);
    *at++ = '\n';
    return static_cast<std::size_t>(at - line);
}

LinkLine readLinkLine(const std::string& line, CheckRecord& record, ProbeStep& step, int& index,
                      PlatformChildEnd& crash)
{
    const std::vector<std::string> f = fieldsOf(line);
    if (f.size() == 3 && f[0] == "crash" && (f[1] == "signal" || f[1] == "exception")) {
        unsigned long code = 0;
        if (!readNumber<unsigned long>(f[2], 0, 0xFFFFFFFFUL, code)) {
            return LinkLine::Other;
        }
        crash.kind = f[1] == "signal" ? PlatformEndKind::Signal : PlatformEndKind::Exception;
        crash.code = code;
        return LinkLine::Crash;
    }
    int number = 0;
    if (f.size() < 2 || !readNumber<int>(f[1], 0, 1000, number)) {
        if (f.size() == 3 && f[0] == "step" && readNumber<int>(f[2], 0, kLastChannel, number)) {
            for (int s = 0; s <= static_cast<int>(ProbeStep::Watch); ++s) {
                if (f[1] == probeStepName(static_cast<ProbeStep>(s))) {
                    step = static_cast<ProbeStep>(s);
                    index = number;
                    return LinkLine::Step;
                }
            }
        }
        return LinkLine::Other;
    }
    for (int word = 0; word < kAnswerWordCount; ++word) {
        if (f[0] == kAnswerWords[word]) {
            CheckRecord read = record;
            std::vector<std::string> fields = f;
            if (fields.back() != ".") {
                return LinkLine::Other;
            }
            fields.pop_back();
            if (!readAnswer(word, number, fields, read)) {
                return LinkLine::Other;
            }
            record = read;
            index = number;
            return word == kAnswerDone ? LinkLine::Done : LinkLine::Answer;
        }
    }
    return LinkLine::Other;
}

// ---- The child ----

namespace {

PlatformFile g_parent = kNoPlatformFile;

// The status the child ends with when the check's connection is gone: the SDK closed it.
constexpr int kChildLostConnection = 86;

void send(const std::string& line)
{
    if (!platformWriteAll(g_parent, line.data(), line.size())) {
        platformExitNow(kChildLostConnection);
    }
}

void sendCrash(const PlatformChildEnd& how)
{
    char line[kCrashLineSize];
    platformWriteAll(g_parent, line, formatCrashLine(how, line));
}

void sendStep(ProbeStep step, int index)
{
    send(formatStepLine(step, index));
}

void sendAnswer(const CheckRecord& record, int answer, int index)
{
    send(formatAnswerLine(record, answer, index));
}

}  // namespace

int runSdkChild()
{
    g_parent = platformTakeParentChannel();
    platformOnCrash(sendCrash);
    CheckRecord record;
    ProbeHooks hooks{
        [](unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }};
    hooks.step = sendStep;
    hooks.answered = sendAnswer;
    probeAll(record, hooks);
    // At once: nothing of the SDK's runs again (its threads, its code at unload).
    platformExitNow(0);
}

// ---- The check's side ----

struct SdkLink {
    PlatformChild* process = nullptr;
    ProbeStep step = ProbeStep::Load;  // the step the child said it is in
    int index = 0;
    std::chrono::steady_clock::time_point since;  // when it said so
    bool crashTold = false;                       // the child sent a crash line
    PlatformChildEnd crash;
};

SdkLink* startSdkLink(CheckRecord& record)
{
    char reason[256] = {};
    PlatformChild* process = platformStartSelf({kCheckChildArgument}, reason, sizeof reason);
    if (process == nullptr) {
        record.ended = true;
        record.failure = ProbeFailure::NoProcess;
        record.how = reason;
        return nullptr;
    }
    auto* link = new SdkLink;
    link->process = process;
    // Its first step, which its own start counts towards.
    link->since = std::chrono::steady_clock::now();
    return link;
}

namespace {

// How long a child whose connection has closed gets to end by itself before it counts as one
// that goes on without it.
constexpr unsigned kEndAfterCloseMs = 1000;

void fail(CheckRecord& record, SdkLink& link, ProbeFailure failure, const std::string& how)
{
    record.ended = true;
    record.failure = failure;
    record.failedStep = link.step;
    record.failedIndex = link.index;
    record.limitMs = probeStepLimitMs(link.step);
    record.how = how;
    platformEndChild(link.process);
    link.process = nullptr;
}

// The child closed its end of the connection: it has ended, or the SDK closed what was not its own.
void closed(CheckRecord& record, SdkLink& link)
{
    PlatformChildEnd end;
    if (!platformWaitChild(*link.process, kEndAfterCloseMs, end) ||
        (end.kind == PlatformEndKind::Exited && end.code == kChildLostConnection)) {
        fail(record, link, ProbeFailure::Lost, "");
    } else if (link.crashTold || end.kind != PlatformEndKind::Exited) {
        fail(record, link, ProbeFailure::Crash, platformChildEndText(link.crashTold ? link.crash : end));
    } else {
        fail(record, link, ProbeFailure::Exit, platformChildEndText(end));
    }
}

}  // namespace

bool awaitAnswer(CheckRecord& record, SdkLink& link)
{
    while (!record.ended) {
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - link.since);
        const long long left = static_cast<long long>(probeStepLimitMs(link.step)) - spent.count();
        std::string line;
        const PlatformRead read =
            left > 0 ? platformReadChildLine(*link.process, line, static_cast<unsigned>(left)) : PlatformRead::TimedOut;
        if (read == PlatformRead::TimedOut) {
            fail(record, link, ProbeFailure::Hang, "");
            return false;
        }
        if (read == PlatformRead::Ended) {
            closed(record, link);
            return false;
        }
        if (read == PlatformRead::TooLong) {
            fail(record, link, ProbeFailure::Flood, "");
            return false;
        }
        switch (readLinkLine(line, record, link.step, link.index, link.crash)) {
        case LinkLine::Step:
            link.since = std::chrono::steady_clock::now();
            break;
        case LinkLine::Crash:
            link.crashTold = true;
            break;
        case LinkLine::Answer:
            return true;
        case LinkLine::Done:
            record.ended = true;
            return false;
        case LinkLine::Other:
            break;  // a library's own write that reached the connection all the same
        }
    }
    return false;
}

void endSdkLink(SdkLink* link)
{
    if (link != nullptr) {
        platformEndChild(link->process);
        delete link;
    }
}
