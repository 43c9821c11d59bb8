// The lines between ircapture-check and its child: every answer reads back into the record as it was
// made, anything else changes nothing, the crash line is made without the heap, and the limits.
#include "check/link.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

namespace {

// A record with a value in every field the lines carry, unlike the defaults.
CheckRecord fullRecord()
{
    CheckRecord record;
    record.loads[0] = {true, true, "/opt/sdk dir/100%/\xe5\xbc\xa0\x01\x7f/ThermalSDK.dll", 0, ""};
    record.loads[1] = {true, false, "", 126, "The specified module could not be found.\r\n"};
    for (int i = 0; i < kExportCount; ++i) {
        record.exportAnswered[i] = true;
        record.exportFound[i] = i % 2 == 0;
    }
    record.boundAnswered = true;
    record.bound = true;
    record.startAnswered = true;
    record.startStatus = 255;
    record.callsInStart = 4000000000U;
    record.delegateAnswered = true;
    record.delegateCalls = 75;
    record.delegateThreads = 4;
    for (int i = 0; i < kChannelCount; ++i) {
        ChannelRecord& channel = record.channels[i];
        channel.grayAnswered = true;
        channel.gray = {i == 0 ? std::numeric_limits<std::int32_t>::min() : i, i != 3,
                        i == 1 ? std::numeric_limits<std::int32_t>::max() : 160, -120};
        channel.pointer =
            i == 2 ? std::numeric_limits<std::uint64_t>::max() : 0x7ff6a0001000ULL + static_cast<unsigned>(i);
        channel.rgb24Answered = true;
        channel.rgb24NoMemory = i == 4;
        channel.rgb24Status = -i;
        channel.rgb24Past = static_cast<std::uint32_t>(i == 1 ? kCheckGuardBytes : 0);
        channel.widthAfter = 161;
        channel.heightAfter = -121;
    }
    record.stopAnswered = true;
    record.callsAfterStop = 12;
    return record;
}

// Every answer of `from`, sent as its line, each in its own step as the probe sends them, and read
// into a new record.
CheckRecord carried(const CheckRecord& from)
{
    CheckRecord to;
    ProbeStep step = ProbeStep::Load;
    int index = 0;
    PlatformChildEnd crash;
    const auto enter = [&](ProbeStep next, int which) {
        std::string line = formatStepLine(next, which);
        line.pop_back();
        ASSERT_EQ(readLinkLine(line, to, step, index, crash), LinkLine::Step) << line;
    };
    const auto carry = [&](int answer, int which) {
        std::string line = formatAnswerLine(from, answer, which);
        ASSERT_EQ(line.back(), '\n');
        line.pop_back();
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_EQ(readLinkLine(line, to, step, index, crash), LinkLine::Answer) << line;
    };
    for (int i = 0; i < kLibraryCount; ++i) {
        enter(ProbeStep::Load, i);
        carry(kAnswerLoad, i);
    }
    for (int i = 0; i < kExportCount; ++i) {
        carry(kAnswerExport, i);
    }
    carry(kAnswerBound, 0);
    enter(ProbeStep::Start, 0);
    carry(kAnswerStart, 0);
    enter(ProbeStep::Pause, 0);
    carry(kAnswerDelegate, 0);
    for (int i = 0; i < kChannelCount; ++i) {
        enter(ProbeStep::Gray, i);
        carry(kAnswerGray, i);
        enter(ProbeStep::Rgb24, i);
        carry(kAnswerRgb24, i);
    }
    enter(ProbeStep::Again, 0);
    carry(kAnswerAgain, 0);
    enter(ProbeStep::Stop, 0);
    enter(ProbeStep::Watch, 0);
    carry(kAnswerStop, 0);
    return to;
}

TEST(Link, EveryAnswerReadsBackAsItWasMade)
{
    const CheckRecord from = fullRecord();
    const CheckRecord to = carried(from);
    for (int i = 0; i < kLibraryCount; ++i) {
        EXPECT_EQ(to.loads[i].answered, from.loads[i].answered);
        EXPECT_EQ(to.loads[i].loaded, from.loads[i].loaded);
        EXPECT_EQ(to.loads[i].path, from.loads[i].path);
        EXPECT_EQ(to.loads[i].code, from.loads[i].code);
        EXPECT_EQ(to.loads[i].text, from.loads[i].text);
    }
    for (int i = 0; i < kExportCount; ++i) {
        EXPECT_TRUE(to.exportAnswered[i]);
        EXPECT_EQ(to.exportFound[i], from.exportFound[i]);
    }
    EXPECT_TRUE(to.boundAnswered && to.bound && to.startAnswered && to.delegateAnswered && to.stopAnswered);
    EXPECT_EQ(to.startStatus, from.startStatus);
    EXPECT_EQ(to.callsInStart, from.callsInStart);
    EXPECT_EQ(to.delegateCalls, from.delegateCalls);
    EXPECT_EQ(to.delegateThreads, from.delegateThreads);
    EXPECT_EQ(to.callsAfterStop, from.callsAfterStop);
    for (int i = 0; i < kChannelCount; ++i) {
        SCOPED_TRACE(i);
        const ChannelRecord& a = from.channels[i];
        const ChannelRecord& b = to.channels[i];
        EXPECT_TRUE(b.grayAnswered && b.rgb24Answered);
        EXPECT_EQ(b.gray.status, a.gray.status);
        EXPECT_EQ(b.gray.hasPointer, a.gray.hasPointer);
        EXPECT_EQ(b.gray.width, a.gray.width);
        EXPECT_EQ(b.gray.height, a.gray.height);
        EXPECT_EQ(b.pointer, a.pointer);
        EXPECT_EQ(b.rgb24NoMemory, a.rgb24NoMemory);
        EXPECT_EQ(b.rgb24Status, a.rgb24Status);
        EXPECT_EQ(b.rgb24Past, a.rgb24Past);
        EXPECT_EQ(b.widthAfter, a.widthAfter);
        EXPECT_EQ(b.heightAfter, a.heightAfter);
    }
    EXPECT_FALSE(to.ended);

    // Steps, by the export table's names, and the end.
    CheckRecord record;
    ProbeStep step = ProbeStep::Load;
    int index = -1;
    PlatformChildEnd crash;
    for (int s = 0; s <= static_cast<int>(ProbeStep::Watch); ++s) {
        std::string line = formatStepLine(static_cast<ProbeStep>(s), 3);
        line.pop_back();
        ASSERT_EQ(readLinkLine(line, record, step, index, crash), LinkLine::Step) << line;
        EXPECT_EQ(static_cast<int>(step), s);
        EXPECT_EQ(index, 3);
    }
    EXPECT_EQ(formatStepLine(ProbeStep::Rgb24, 2), "step MAG_GetOutputBMPdataRGB24 2\n");
    EXPECT_EQ(readLinkLine("done 0 .", record, step, index, crash), LinkLine::Done);  // in the watch, the last step
    EXPECT_EQ(formatAnswerLine(record, kAnswerDone, 0), "done 0 .\n");
}

// A line that is not an answer to the letter (a library's own write into the connection, a line
// cut short by a crash, numbers out of range) changes nothing in the record.
TEST(Link, AnythingButAWholeAnswerChangesNothing)
{
    const CheckRecord full = fullRecord();
    std::string gray = formatAnswerLine(full, kAnswerGray, 1);
    gray.pop_back();
    std::string load = formatAnswerLine(full, kAnswerLoad, 0);
    load.pop_back();
    const std::string lines[] = {
        "",
        " ",
        "hello from the SDK",
        gray.substr(0, gray.size() - 1),  // cut short
        gray.substr(0, gray.size() - 3),  // cut short in a number
        load.substr(0, load.size() - 3),  // cut short in its last text field
        gray + " 1",                      // one field too many
        gray + " ",
        " " + gray,
        "gray 5 1 1 4096 4 3 .",  // no such channel
        "gray -1 1 1 4096 4 3 .",
        "gray 1 1 2 4096 4 3 .",           // a flag that is not 0 or 1
        "gray 1 1 1 4096 4 2147483648 .",  // past 32 bits
        "gray 1 1 1 -4096 4 3 .",          // a negative pointer
        "gray 1 1 1 0x10 4 3 .",
        "gray 1 1 1 4096 4 +3 .",
        "gray 01x 1 1 4096 4 3 .",
        "start 0 256 0 .",  // Start's status is one byte
        "delegate 0 75 .",
        "rgb24 1 0 1 4097 4 3 .",  // past the guard bytes
        "export 5 1 .",
        "bound 1 1 .",
        "load 2 1 0 =a =b .",
        "load 0 1 0 a =b .",      // a text without its mark
        "load 0 1 0 =a%2 =b .",   // a cut escape
        "load 0 1 0 =a%zz =b .",  // not hexadecimal
        "load 0 1 0 =a%2a =b .",  // lower case is not what is written
        "load 0 1 0 =a\tb =b .",  // a byte that must be escaped
        "load 0 1 0 =a\xe5 =b .",
        "step Start",
        "step Start 5",
        "step start 0",
        "step Start -1",
        "done",
        "done 0",  // without its end mark
        "done 0 0 .",
        "gray 1 1 1 4096 4 3",  // the same
        "crash signal",
        "crash melt 11",
        "crash signal -1",
        "crash signal 4294967296",
        "GRAY 1 1 1 4096 4 3 .",
    };
    // In whichever step they come.
    for (const std::string& line : lines) {
        for (int s = 0; s <= static_cast<int>(ProbeStep::Watch); ++s) {
            for (int at = 0; at <= kLastChannel; ++at) {
                SCOPED_TRACE(line + " in step " + std::to_string(s) + " " + std::to_string(at));
                CheckRecord record;
                ProbeStep step = static_cast<ProbeStep>(s);
                int index = at;
                PlatformChildEnd crash;
                crash.code = 99;
                EXPECT_EQ(readLinkLine(line, record, step, index, crash), LinkLine::Other);
                EXPECT_FALSE(record.loads[0].answered || record.exportAnswered[0] || record.boundAnswered ||
                             record.startAnswered || record.delegateAnswered || record.channels[1].grayAnswered ||
                             record.channels[1].rgb24Answered || record.stopAnswered);
                EXPECT_EQ(record.startStatus, 0U);
                EXPECT_EQ(static_cast<int>(step), s);
                EXPECT_EQ(index, at);
                EXPECT_EQ(crash.code, 99U);
            }
        }
    }
}

// Whole answers are taken only in the step that gives them, once: the SDK cannot slip one in.
TEST(Link, AnAnswerOutOfItsStepOrTwiceIsRefused)
{
    const CheckRecord full = fullRecord();
    const auto lineOf = [&full](int answer, int which) {
        std::string line = formatAnswerLine(full, answer, which);
        line.pop_back();
        return line;
    };
    struct Case {
        std::string line;
        ProbeStep step;
        int index;
        LinkLine read;
    };
    const std::vector<Case> cases = {
        {lineOf(kAnswerGray, 0), ProbeStep::Gray, 0, LinkLine::Answer},
        {lineOf(kAnswerGray, 0), ProbeStep::Start, 0, LinkLine::Other},
        {lineOf(kAnswerGray, 0), ProbeStep::Gray, 1, LinkLine::Other},
        {lineOf(kAnswerRgb24, 2), ProbeStep::Gray, 2, LinkLine::Other},
        {lineOf(kAnswerStart, 0), ProbeStep::Start, 0, LinkLine::Answer},
        {lineOf(kAnswerStart, 0), ProbeStep::SetDelegate, 0, LinkLine::Other},
        {lineOf(kAnswerLoad, 1), ProbeStep::Load, 0, LinkLine::Other},
        {lineOf(kAnswerBound, 0), ProbeStep::Load, 0, LinkLine::Other},
        {lineOf(kAnswerBound, 0), ProbeStep::Load, 1, LinkLine::Answer},
        {lineOf(kAnswerAgain, 0), ProbeStep::Gray, kLastChannel, LinkLine::Answer},
        {lineOf(kAnswerAgain, 0), ProbeStep::Gray, 1, LinkLine::Other},
        {lineOf(kAnswerStop, 0), ProbeStep::Stop, 0, LinkLine::Other},
        {lineOf(kAnswerStop, 0), ProbeStep::Watch, 0, LinkLine::Answer},
        {"done 0 .", ProbeStep::Start, 0, LinkLine::Other},
        {"done 0 .", ProbeStep::Load, 1, LinkLine::Done},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.line);
        CheckRecord record;
        ProbeStep step = test.step;
        int index = test.index;
        PlatformChildEnd crash;
        EXPECT_EQ(readLinkLine(test.line, record, step, index, crash), test.read);
        if (test.read == LinkLine::Answer) {
            // The same answer again changes nothing.
            const CheckRecord once = record;
            EXPECT_EQ(readLinkLine(test.line, record, step, index, crash), LinkLine::Other);
            EXPECT_EQ(formatAnswerLine(record, kAnswerGray, 0), formatAnswerLine(once, kAnswerGray, 0));
        }
    }
}

TEST(Link, TheCrashLineIsMadeWithoutTheHeapAndReadBack)
{
    const struct {
        PlatformChildEnd how;
        const char* line;
    } cases[] = {
        {{PlatformEndKind::Signal, 11}, "crash signal 11\n"},
        {{PlatformEndKind::Exception, 0xC0000005UL}, "crash exception 3221225477\n"},
        {{PlatformEndKind::Exception, 0xC00000FDUL}, "crash exception 3221225725\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.line);
        char line[kCrashLineSize];
        const std::size_t length = formatCrashLine(test.how, line);
        ASSERT_LT(length, kCrashLineSize);
        EXPECT_EQ(std::string(line, length), test.line);
        CheckRecord record;
        ProbeStep step = ProbeStep::Load;
        int index = 0;
        PlatformChildEnd read;
        ASSERT_EQ(readLinkLine(std::string(line, length - 1), record, step, index, read), LinkLine::Crash);
        EXPECT_EQ(read.kind, test.how.kind);
        EXPECT_EQ(read.code, test.how.code);
    }
}

void setLimit(const char* value)
{
#if defined(_WIN32)
    _putenv_s(kLimitOverrideVariable, value);
#else
    setenv(kLimitOverrideVariable, value, 1);
#endif
}

TEST(Link, LimitsAndTheirOverrideForTests)
{
    setLimit("");
    EXPECT_EQ(probeStepLimitMs(ProbeStep::Load), 10000U);
    EXPECT_EQ(probeStepLimitMs(ProbeStep::SetDelegate), 10000U);
    EXPECT_EQ(probeStepLimitMs(ProbeStep::Start), 10000U);
    EXPECT_EQ(probeStepLimitMs(ProbeStep::Gray), 5000U);
    EXPECT_EQ(probeStepLimitMs(ProbeStep::Rgb24), 5000U);
    EXPECT_EQ(probeStepLimitMs(ProbeStep::Stop), 10000U);
    // A wait gets its own length and a margin.
    EXPECT_EQ(probeStepLimitMs(ProbeStep::Pause), 5000U);
    EXPECT_EQ(probeStepLimitMs(ProbeStep::Watch), 2500U);
    for (const char* ignored : {"0", "abc", "12x", "-5"}) {
        setLimit(ignored);
        EXPECT_EQ(probeStepLimitMs(ProbeStep::Gray), 5000U) << ignored;
    }
    setLimit("300");
    EXPECT_EQ(probeStepLimitMs(ProbeStep::Start), 300U);
    EXPECT_EQ(probeStepLimitMs(ProbeStep::Pause), 3300U);
    EXPECT_EQ(probeStepLimitMs(ProbeStep::Watch), 800U);
    setLimit("");
}

}  // namespace
