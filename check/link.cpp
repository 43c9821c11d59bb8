#include "link.h"

#include "check/probe.h"

#include "common/ending.h"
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

bool needsEscape(unsigned char byte)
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
        if (needsEscape(byte)) {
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
            if (needsEscape(static_cast<unsigned char>(field[i]))) {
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
template <typename Number> bool readDecimal(const std::string& field, Number low, Number high, Number& value)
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

// One field of an answer's line: the record's member it carries, and its type (for Unsigned and
// Uint32, with the largest value it may have).
struct Field {
    enum Kind { Flag, Int32, Uint32, Uint64, Byte, Unsigned, Code, Text } kind;
    void* at;
    std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
};

// The fields of answer `answer` with its index, in the order of its line, and the flag that says
// the record has it; no fields and no flag for an index it does not have.
std::vector<Field> answerFields(CheckRecord& r, int answer, int index, bool*& answered)
{
    answered = nullptr;
    const bool none = index != 0;
    switch (answer) {
    case kAnswerLoad: {
        if (index >= kLibraryCount) {
            break;
        }
        LoadRecord& load = r.loads[index];
        answered = &load.answered;
        return {{Field::Flag, &load.loaded},
                {Field::Code, &load.code},
                {Field::Text, &load.path},
                {Field::Text, &load.text}};
    }
    case kAnswerExport:
        if (index >= kExportCount) {
            break;
        }
        answered = &r.exportAnswered[index];
        return {{Field::Flag, &r.exportFound[index]}};
    case kAnswerBound:
        answered = none ? nullptr : &r.boundAnswered;
        return {{Field::Flag, &r.bound}};
    case kAnswerStart:
        answered = none ? nullptr : &r.startAnswered;
        return {{Field::Unsigned, &r.startStatus, kStartStatusMask}, {Field::Uint32, &r.callsInStart}};
    case kAnswerDelegate:
        answered = none ? nullptr : &r.delegateAnswered;
        return {{Field::Uint32, &r.delegateCalls}, {Field::Unsigned, &r.delegateThreads, 1000000}};
    case kAnswerGray: {
        if (index >= kChannelCount) {
            break;
        }
        ChannelRecord& channel = r.channels[index];
        answered = &channel.grayAnswered;
        return {{Field::Int32, &channel.gray.status}, {Field::Flag, &channel.gray.hasPointer},
                {Field::Uint64, &channel.pointer},    {Field::Int32, &channel.gray.width},
                {Field::Int32, &channel.gray.height}, {Field::Byte, &channel.valueLow},
                {Field::Byte, &channel.valueHigh}};
    }
    case kAnswerRgb24: {
        if (index >= kChannelCount) {
            break;
        }
        ChannelRecord& channel = r.channels[index];
        answered = &channel.rgb24Answered;
        return {{Field::Flag, &channel.rgb24NoMemory},
                {Field::Int32, &channel.rgb24Status},
                {Field::Uint32, &channel.rgb24Past, kCheckGuardBytes},
                {Field::Int32, &channel.widthAfter},
                {Field::Int32, &channel.heightAfter}};
    }
    case kAnswerAgain:
        answered = none ? nullptr : &r.againAnswered;
        return {{Field::Flag, &r.againAsked}, {Field::Flag, &r.againSame}, {Field::Uint32, &r.framesBetween}};
    case kAnswerStop:
        answered = none ? nullptr : &r.stopAnswered;
        return {{Field::Uint32, &r.callsAfterStop}};
    default:
        break;
    }
    return {};
}

// Whether an answer may come in the step the child last announced (`step`, with its library or
// channel `stepIndex`): the probe gives each answer in its own step, and the SDK's writes into the
// connection that look like one are told apart so.
bool answerFits(int answer, int index, ProbeStep step, int stepIndex)
{
    const bool afterLoads = step == ProbeStep::Load && stepIndex == kLibraryCount - 1;
    switch (answer) {
    case kAnswerLoad:
        return step == ProbeStep::Load && stepIndex == index;
    case kAnswerExport:
    case kAnswerBound:
        return afterLoads;
    case kAnswerStart:
        return step == ProbeStep::Start;
    case kAnswerDelegate:
        return step == ProbeStep::Pause;
    case kAnswerGray:
        return step == ProbeStep::Gray && stepIndex == index;
    case kAnswerRgb24:
        return step == ProbeStep::Rgb24 && stepIndex == index;
    case kAnswerAgain:
        // After the query of the last channel, or its RGB24 call, when no frame was taken.
        return step == ProbeStep::Again ||
               ((step == ProbeStep::Gray || step == ProbeStep::Rgb24) && stepIndex == kLastChannel);
    case kAnswerStop:
        return step == ProbeStep::Watch;
    case kAnswerDone:
        return index == 0 && (step == ProbeStep::Watch || afterLoads);
    default:
        return false;
    }
}

std::string fieldText(const Field& field)
{
    switch (field.kind) {
    case Field::Flag:
        return *static_cast<const bool*>(field.at) ? "1" : "0";
    case Field::Int32:
        return std::to_string(*static_cast<const std::int32_t*>(field.at));
    case Field::Uint32:
        return std::to_string(*static_cast<const std::uint32_t*>(field.at));
    case Field::Uint64:
        return std::to_string(*static_cast<const std::uint64_t*>(field.at));
    case Field::Byte:
        return std::to_string(*static_cast<const std::uint8_t*>(field.at));
    case Field::Unsigned:
        return std::to_string(*static_cast<const unsigned*>(field.at));
    case Field::Code:
        return std::to_string(*static_cast<const unsigned long*>(field.at));
    case Field::Text:
        break;
    }
    return textField(*static_cast<const std::string*>(field.at));
}

bool readField(const std::string& text, const Field& field)
{
    switch (field.kind) {
    case Field::Flag: {
        std::uint32_t number = 0;
        const bool read = readDecimal<std::uint32_t>(text, 0, 1, number);
        *static_cast<bool*>(field.at) = number == 1;
        return read;
    }
    case Field::Int32:
        return readDecimal(text, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                           *static_cast<std::int32_t*>(field.at));
    case Field::Uint32:
        return readDecimal(text, std::uint32_t{0}, static_cast<std::uint32_t>(field.max),
                           *static_cast<std::uint32_t*>(field.at));
    case Field::Uint64:
        return readDecimal(text, std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max(),
                           *static_cast<std::uint64_t*>(field.at));
    case Field::Byte:
        return readDecimal(text, std::uint8_t{0}, std::uint8_t{255}, *static_cast<std::uint8_t*>(field.at));
    case Field::Unsigned:
        return readDecimal(text, 0U, static_cast<unsigned>(field.max), *static_cast<unsigned*>(field.at));
    case Field::Code:
        return readDecimal(text, 0UL, 0xFFFFFFFFUL, *static_cast<unsigned long*>(field.at));
    case Field::Text:
        break;
    }
    return readText(text, *static_cast<std::string*>(field.at));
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
        return kCheckAgainMs + (overridden ? limit : kLimitQueryMs);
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
    CheckRecord fields = record;
    bool* answered = nullptr;
    for (const Field& field : answerFields(fields, answer, index, answered)) {
        line += " " + fieldText(field);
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
        if (!readDecimal<unsigned long>(f[2], 0, 0xFFFFFFFFUL, code)) {
            return LinkLine::Other;
        }
        crash.kind = f[1] == "signal" ? PlatformEndKind::Signal : PlatformEndKind::Exception;
        crash.code = code;
        return LinkLine::Crash;
    }
    int number = 0;
    if (f.size() < 2 || !readDecimal<int>(f[1], 0, 1000, number)) {
        if (f.size() == 3 && f[0] == "step" && readDecimal<int>(f[2], 0, kLastChannel, number)) {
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
        if (f[0] != kAnswerWords[word] || f.back() != ".") {
            continue;
        }
        if (!answerFits(word, number, step, index)) {
            return LinkLine::Other;
        }
        if (word == kAnswerDone) {
            return f.size() == 3 ? LinkLine::Done : LinkLine::Other;
        }
        CheckRecord read = record;
        bool* answered = nullptr;
        const std::vector<Field> fields = answerFields(read, word, number, answered);
        if (answered == nullptr || *answered || f.size() != fields.size() + 3) {
            return LinkLine::Other;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!readField(f[i + 2], fields[i])) {
                return LinkLine::Other;
            }
        }
        *answered = true;
        record = read;
        return LinkLine::Answer;
    }
    return LinkLine::Other;
}

// ---- The child ----

namespace {

PlatformFile g_parent = kNoPlatformFile;

// The status the child ends with when the check's connection is gone: the SDK closed it.
constexpr int kChildLostConnection = 86;

void sendLine(const std::string& line)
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
    sendLine(formatStepLine(step, index));
}

void sendAnswer(const CheckRecord& record, int answer, int index)
{
    sendLine(formatAnswerLine(record, answer, index));
}

}  // namespace

int runSdkChild()
{
    g_parent = platformTakeParentChannel();
    platformOnCrash(sendCrash);
    CheckRecord record;
    ProbeHooks hooks{
        [](unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }};
    hooks.beforeStep = sendStep;
    hooks.afterAnswer = sendAnswer;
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

void endAsFailed(CheckRecord& record, SdkLink& link, ProbeFailure failure, const std::string& how)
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
// Ended by the signal a terminal sends its whole job, it was interrupted with the check, which
// ends as the user asked, judging nothing.
void connectionClosed(CheckRecord& record, SdkLink& link)
{
    PlatformChildEnd end;
    const bool ended = platformWaitChild(*link.process, kEndAfterCloseMs, end);
    if (ended && platformInterruptStatusOf(end) != 0) {
        endAsInterrupted(platformInterruptStatusOf(end));
    }
    if (!ended || (end.kind == PlatformEndKind::Exited && end.code == kChildLostConnection)) {
        endAsFailed(record, link, ProbeFailure::Lost, "");
    } else if (link.crashTold || end.kind != PlatformEndKind::Exited) {
        endAsFailed(record, link, ProbeFailure::Crash, platformChildEndText(link.crashTold ? link.crash : end));
    } else {
        endAsFailed(record, link, ProbeFailure::Exit, platformChildEndText(end));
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
        // What is already there is read even when the time is up: the check itself may have been
        // held up (stopped by Ctrl+Z, or a busy machine) while the child went on.
        const PlatformRead read =
            platformReadChildLine(*link.process, line, left > 0 ? static_cast<unsigned>(left) : 0U);
        if (read == PlatformRead::Ended) {
            connectionClosed(record, link);
            return false;
        }
        if (read == PlatformRead::TooLong) {
            endAsFailed(record, link, ProbeFailure::Flood, "");
            return false;
        }
        if (read == PlatformRead::TimedOut) {
            endAsFailed(record, link, ProbeFailure::Hang, "");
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
            // The child sends nothing else: the SDK has written into the connection.
            endAsFailed(record, link, ProbeFailure::Foreign, "");
            return false;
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
