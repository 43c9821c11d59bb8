// The lines between ircapture-check and its child: every answer reads back into the record as it was
// made, in its own step and after what it follows, and anything else changes nothing; the probe's
// own lines are all taken; the crash line is made without the heap; the limits; the clock of the
// time that ran.
#include "check/check_side/link.h"
#include "check/check_side/link_reader.h"
#include "check/sdk_side/child_lines.h"
#include "check/sdk_side/probe.h"
#include "fake_sdk.h"
#include "platform/clock.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// The run's token, as in the reader of every case below.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// A record with a value in every field the lines carry, unlike the defaults, each answer as the
// probe could give it: channel 1 has the frame taken, channel 4 one whose RGB24 buffer could not be
// had, the others none in range.
CheckRecord fullRecord()
{
    CheckRecord record;
    // A path with spaces, a percent sign, bytes outside printable ASCII, a quote and backslashes:
    // the load line must carry every byte of it unchanged.
    record.loads[0] = {true, true, "/opt/sdk dir/100%/\xe5\xbc\xa0\x01\x7f\x9b\"\\/ThermalSDK.dll", 0, ""};
    // The second library not loaded, with code 126 and a text ending in "\r\n", so line breaks
    // inside a value must survive on one line.
    record.loads[1] = {true, true, "", 126, "The specified module could not be found.\r\n"};
    for (int i = 0; i < kExportCount; ++i) {
        record.exportAnswered[i] = true;
        // Even exports found and odd ones not, so both values of the flag make the trip.
        record.exportFound[i] = i % 2 == 0;
    }
    record.boundAnswered = true;
    record.bound = true;
    record.startAnswered = true;
    // Start's status at 255, the highest a byte holds; a later case refuses 256.
    record.startStatus = 255;
    // A call count near the top of 32 bits, to catch a narrower field on either side.
    record.callsInStart = 4000000000U;
    record.delegateAnswered = true;
    record.delegateCalls = 75;
    record.delegateMs = 3250;
    record.delegateThreads = 4;
    record.firstCalled = true;
    record.firstCallMs = 1234;
    // Each channel's gray answer at an edge: the lowest int32 status, a negative height, the
    // highest int32 width, and kMaxSide by kMinSide.
    const GrayAnswer grays[kChannelCount] = {{std::numeric_limits<std::int32_t>::min(), false, 160, -120},
                                             {-1, true, 4, 3},
                                             {1, true, std::numeric_limits<std::int32_t>::max(), 3},
                                             {1, false, 160, 120},
                                             {7, true, kMaxSide, kMinSide}};
    for (int i = 0; i < kChannelCount; ++i) {
        ChannelRecord& channel = record.channels[i];
        channel.grayAnswered = true;
        channel.gray = grays[i];
        // A distinct pointer per channel, so a value carried to the wrong channel shows; channel
        // 1's is then set to the highest 64-bit value.
        channel.pointer = 0x7ff6a0001000ULL + static_cast<unsigned>(i);
    }
    record.channels[1].pointer = std::numeric_limits<std::uint64_t>::max();
    record.channels[1].valueLow = 3;
    record.channels[1].valueHigh = 255;
    record.channels[1].rgb24Answered = true;
    // Channel 1's RGB24 answer at extremes: the lowest int32 status, kCheckGuardBytes written
    // past, and sizes after the call unlike those before.
    record.channels[1].rgb24Status = std::numeric_limits<std::int32_t>::min();
    record.channels[1].rgb24Past = static_cast<std::uint32_t>(kCheckGuardBytes);
    record.channels[1].widthAfter = 161;
    record.channels[1].heightAfter = -121;
    record.channels[4].rgb24Answered = true;
    // Channel 4's RGB24 answer records that no memory could be had, without a status.
    record.channels[4].rgb24NoMemory = true;
    record.againAnswered = true;
    record.againAsked = true;
    record.againSame = true;
    // Frames between the two asks near the top of 32 bits.
    record.framesBetween = 4000000000U;
    record.stopAnswered = true;
    record.callsAfterStop = 12;
    return record;
}

// Reads one line as the check does, without its end; `line` may end in "\n" as it was made.
LinkLine readLine(std::string line, LinkReader& reader, CheckRecord& record)
{
    // Only one trailing '\n' is removed; any other '\n' fails the test, as no line read carries
    // one.
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    return readLinkLine(line, reader, record);
}

// Which answers a record has.
std::string answeredFlags(const CheckRecord& record)
{
    // One character per answered flag in a fixed order: the single answers first, then exports,
    // channels (gray and RGB24) and loads.
    std::string flags;
    for (const bool answered : {record.boundAnswered, record.startAnswered, record.delegateAnswered,
                                record.againAnswered, record.watchAnswered, record.lateAnswered, record.stopAnswered}) {
        flags += answered ? '1' : '0';
    }
    for (const bool answered : record.exportAnswered) {
        flags += answered ? '1' : '0';
    }
    for (const ChannelRecord& channel : record.channels) {
        flags += channel.grayAnswered ? '1' : '0';
        flags += channel.rgb24Answered ? '1' : '0';
    }
    for (const LoadRecord& load : record.loads) {
        flags += load.answered ? '1' : '0';
    }
    return flags;
}

// Which answers a record has, and every answer's line whether it has it or not: equal for records
// equal in all they answer.
std::string allAnswers(const CheckRecord& record)
{
    std::string lines = answeredFlags(record);
    lines += "\n";
    // Every answer kind from kAnswerLoad to kAnswerDone, loads over each library and the rest over
    // each channel index, so every field a line carries enters the string.
    for (int answer = kAnswerLoad; answer <= kAnswerDone; ++answer) {
        for (int index = 0; index < (answer == kAnswerLoad ? kLibraryCount : kChannelCount); ++index) {
            lines += formatAnswerLine(kToken, record, answer, index);
        }
    }
    return lines;
}

// Every answer of `from`, sent as its line, each in its own step as the probe sends them, and read
// into a new record.
CheckRecord carried(const CheckRecord& from)
{
    // A new record and a reader that knows only the token, so all `to` holds comes from the lines
    // read.
    CheckRecord to;
    LinkReader reader;
    reader.token = kToken;
    // Enters a step by its line, which the reader must take as Step.
    const auto enter = [&](ProbeStep next, int which) {
        EXPECT_EQ(readLine(formatStepLine(kToken, next, which), reader, to), LinkLine::Step);
    };
    // Sends one answer of `from`, which must be read as Answer in the step entered last.
    const auto carry = [&](int answer, int which) {
        EXPECT_EQ(readLine(formatAnswerLine(kToken, from, answer, which), reader, to), LinkLine::Answer)
            << answer << " " << which;
    };
    // Each library's load in its own Load step; the exports and the binding follow in the last
    // library's step.
    for (int i = 0; i < kLibraryCount; ++i) {
        enter(ProbeStep::Load, i);
        carry(kAnswerLoad, i);
    }
    for (int i = 0; i < kExportCount; ++i) {
        carry(kAnswerExport, i);
    }
    carry(kAnswerBound, 0);
    // SetDelegate comes before Start, and Start's answer is read in Start's step.
    enter(ProbeStep::SetDelegate, 0);
    enter(ProbeStep::Start, 0);
    carry(kAnswerStart, 0);
    // The delegate's answer is read in the Pause step, after Start's.
    enter(ProbeStep::Pause, 0);
    carry(kAnswerDelegate, 0);
    for (int i = 0; i < kChannelCount; ++i) {
        enter(ProbeStep::Gray, i);
        carry(kAnswerGray, i);
        // The Rgb24 step is entered only for channels with an RGB24 answer, in fullRecord channels
        // 1 and 4.
        if (from.channels[i].rgb24Answered) {
            enter(ProbeStep::Rgb24, i);
            carry(kAnswerRgb24, i);
        }
    }
    // Again is entered on index 1, the channel whose frame was taken.
    enter(ProbeStep::Again, 1);
    carry(kAnswerAgain, 0);
    // Stop's answer is read in the Watch step entered after Stop; a case below refuses it in
    // Stop's own step.
    enter(ProbeStep::Stop, 0);
    enter(ProbeStep::Watch, 0);
    carry(kAnswerStop, 0);
    // The end line is read as Done, not Answer.
    EXPECT_EQ(readLine(formatAnswerLine(kToken, from, kAnswerDone, 0), reader, to), LinkLine::Done);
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
    EXPECT_TRUE(to.boundAnswered && to.bound && to.startAnswered && to.delegateAnswered && to.againAnswered &&
                to.stopAnswered);
    EXPECT_EQ(to.startStatus, from.startStatus);
    EXPECT_EQ(to.callsInStart, from.callsInStart);
    EXPECT_EQ(to.delegateCalls, from.delegateCalls);
    EXPECT_EQ(to.delegateMs, from.delegateMs);
    EXPECT_EQ(to.delegateThreads, from.delegateThreads);
    EXPECT_EQ(to.firstCalled, from.firstCalled);
    EXPECT_EQ(to.firstCallMs, from.firstCallMs);
    EXPECT_EQ(to.againAsked, from.againAsked);
    EXPECT_EQ(to.againSame, from.againSame);
    EXPECT_EQ(to.framesBetween, from.framesBetween);
    EXPECT_EQ(to.callsAfterStop, from.callsAfterStop);
    for (int i = 0; i < kChannelCount; ++i) {
        SCOPED_TRACE(i);
        const ChannelRecord& a = from.channels[i];
        const ChannelRecord& b = to.channels[i];
        EXPECT_TRUE(b.grayAnswered);
        EXPECT_EQ(b.gray.status, a.gray.status);
        EXPECT_EQ(b.gray.hasPointer, a.gray.hasPointer);
        EXPECT_EQ(b.gray.width, a.gray.width);
        EXPECT_EQ(b.gray.height, a.gray.height);
        EXPECT_EQ(b.pointer, a.pointer);
        EXPECT_EQ(b.valueLow, a.valueLow);
        EXPECT_EQ(b.valueHigh, a.valueHigh);
        EXPECT_EQ(b.rgb24Answered, a.rgb24Answered);
        EXPECT_EQ(b.rgb24NoMemory, a.rgb24NoMemory);
        EXPECT_EQ(b.rgb24Status, a.rgb24Status);
        EXPECT_EQ(b.rgb24Past, a.rgb24Past);
        EXPECT_EQ(b.widthAfter, a.widthAfter);
        EXPECT_EQ(b.heightAfter, a.heightAfter);
    }
    // Reading the end line in carried leaves `ended` false.
    EXPECT_FALSE(to.ended);

    // Steps, by the export table's names.
    CheckRecord record;
    LinkReader reader;
    reader.token = kToken;
    // Each step from the first to Watch, sent with index 3, sets the reader's step and index to
    // those sent.
    for (int s = 0; s <= static_cast<int>(ProbeStep::Watch); ++s) {
        ASSERT_EQ(readLine(formatStepLine(kToken, static_cast<ProbeStep>(s), 3), reader, record), LinkLine::Step);
        EXPECT_EQ(static_cast<int>(reader.step), s);
        EXPECT_EQ(reader.index, 3);
    }
    // The step line's exact form: members in key order, the step named by the export it calls,
    // ending in '\n'.
    EXPECT_EQ(formatStepLine(kToken, ProbeStep::Rgb24, 2),
              "{\"index\":2,\"step\":\"MAG_GetOutputBMPdataRGB24\",\"token\":\"" + kToken + "\"}\n");
}

// The record as it stands after the answers up to `answer` (kAnswerBound: loaded and bound; Start's;
// the delegate's), then channels 0..`channels`-1 answered with no frame.
CheckRecord recordUpTo(int answer, int channels = 0)
{
    // Built from fullRecord, so loads, exports and the binding stay answered; answers after
    // `answer` are cleared below.
    CheckRecord record = fullRecord();
    // kAnswerBound sets neither flag, kAnswerStart sets Start's, kAnswerDelegate sets both.
    record.startAnswered = answer >= kAnswerStart;
    record.delegateAnswered = answer >= kAnswerDelegate;
    for (int i = 0; i < kChannelCount; ++i) {
        // Every channel is cleared, then those below `channels` get a gray answer with no frame.
        record.channels[i] = ChannelRecord{};
        record.channels[i].grayAnswered = i < channels;
    }
    record.againAnswered = false;
    record.againAsked = false;
    record.stopAnswered = false;
    return record;
}

// A line that is not an answer to the letter (a library's own write into the connection, one
// without the run's token, one cut short by a crash, numbers out of range) changes nothing.
TEST(Link, AnythingButAWholeAnswerChangesNothing)
{
    // Channel 0 gets fullRecord's channel 1 answer, a frame taken, but no RGB24 answer, so its
    // gray line is one the reader would take in Gray step 0.
    CheckRecord frame = recordUpTo(kAnswerDelegate);
    frame.channels[0] = fullRecord().channels[1];
    frame.channels[0].rgb24Answered = false;
    // Its '\n' is removed so that cutting characters off below cuts into the line itself.
    std::string gray = formatAnswerLine(kToken, frame, kAnswerGray, 0);
    gray.pop_back();
    std::string load = formatAnswerLine(kToken, fullRecord(), kAnswerLoad, 0);
    load.pop_back();
    const std::string token = "\"token\":\"" + kToken + "\"";
    // Builds an answer line with members in key order, as the made lines have them.
    const auto answer = [&token](const char* word, int index, const std::string& value) {
        return "{\"answer\":\"" + std::string(word) + "\",\"index\":" + std::to_string(index) + "," + token +
               ",\"value\":" + value + "}";
    };
    // A gray answer for a 4x3 frame with status 1 and a pointer, and no RGB24 answer.
    const std::string grayValue = "{\"gray\":{\"hasPointer\":true,\"height\":3,\"status\":1,\"width\":4},\"high\":9,"
                                  "\"low\":1,\"pointer\":4096,\"rgb24\":null}";
    // The gray answer as made reads back: the lines below differ from it in one way each.
    {
        // The hand-made line is taken in Gray step 0 after the delegate's answer, so each line
        // below is refused for its own difference alone.
        CheckRecord record = recordUpTo(kAnswerDelegate);
        LinkReader reader{kToken, ProbeStep::Gray, 0, false, {}};
        ASSERT_EQ(readLine(answer("gray", 0, grayValue), reader, record), LinkLine::Answer);
    }
    const std::string lines[] = {
        "",
        " ",
        "hello from the SDK",
        "{}",
        "null",
        "[1,2]",
        gray.substr(0, gray.size() - 1),  // cut short
        gray.substr(0, gray.size() - 20),
        load.substr(0, load.size() - 3),
        "step Start 0",  // the old words
        "gray 0 1 1 4096 4 3 .",
        "done 0 .",
        "crash signal 11",
        // Without the token, or with another.
        "{\"answer\":\"gray\",\"index\":0,\"value\":" + grayValue + "}",
        "{\"answer\":\"gray\",\"index\":0,\"token\":\"" + kToken.substr(1) + "0\",\"value\":" + grayValue + "}",
        "{\"answer\":\"gray\",\"index\":0,\"token\":\"" + kToken.substr(1) + "\",\"value\":" + grayValue + "}",
        "{\"answer\":\"gray\",\"index\":0,\"token\":null,\"value\":" + grayValue + "}",
        "{\"answer\":\"done\",\"index\":0,\"value\":null}",
        "{\"crash\":\"signal\",\"code\":11}",
        "{\"step\":\"Start\",\"index\":0}",
        // Whole lines that are not to the letter.
        answer("gray", 0, grayValue) + " x",
        answer("gray", 5, grayValue),  // no such channel
        answer("gray", -1, grayValue),
        answer("gray", 0, "null"),
        answer("gray", 0, "{}"),
        answer("GRAY", 0, grayValue),
        "{\"answer\":\"gray\",\"index\":0," + token + "}",  // no value
        "{\"answer\":\"gray\",\"index\":0," + token + ",\"value\":" + grayValue + ",\"more\":1}",
        "{\"answer\":\"gray\",\"index\":\"0\"," + token + ",\"value\":" + grayValue + "}",
        "{\"answer\":\"gray\",\"index\":0.0," + token + ",\"value\":" + grayValue + "}",
        answer("gray", 0,
               "{\"gray\":{\"hasPointer\":true,\"height\":3,\"status\":1,\"width\":4},\"high\":9,\"low\":1,"
               "\"pointer\":4096}"),  // a member missing
        answer("gray", 0,
               "{\"gray\":{\"hasPointer\":true,\"height\":3,\"status\":1,\"width\":4},\"high\":9,\"low\":1,"
               "\"pointer\":4096,\"rgb24\":null,\"more\":0}"),  // one too many
        answer("gray", 0,
               "{\"gray\":{\"hasPointer\":1,\"height\":3,\"status\":1,\"width\":4},\"high\":9,\"low\":1,"
               "\"pointer\":4096,\"rgb24\":null}"),  // a number for a flag
        answer("gray", 0,
               "{\"gray\":{\"hasPointer\":true,\"height\":3,\"status\":2147483648,\"width\":4},\"high\":9,"
               "\"low\":1,\"pointer\":4096,\"rgb24\":null}"),  // past 32 bits
        answer("gray", 0,
               "{\"gray\":{\"hasPointer\":true,\"height\":3,\"status\":1,\"width\":4},\"high\":256,\"low\":1,"
               "\"pointer\":4096,\"rgb24\":null}"),  // past a byte
        answer("gray", 0,
               "{\"gray\":{\"hasPointer\":true,\"height\":3,\"status\":1,\"width\":4},\"high\":9,\"low\":1,"
               "\"pointer\":-4096,\"rgb24\":null}"),  // a negative pointer
        answer("gray", 0,
               "{\"gray\":{\"hasPointer\":true,\"height\":3,\"status\":1,\"width\":4.5},\"high\":9,\"low\":1,"
               "\"pointer\":4096,\"rgb24\":null}"),
        answer("gray", 0,
               "{\"gray\":{\"hasPointer\":true,\"height\":3,\"status\":1,\"width\":4},\"high\":9,\"low\":1,"
               "\"pointer\":4096,\"rgb24\":{}}"),                                     // an RGB24 answer in the gray one
        answer("start", 0, "{\"callsInStart\":0,\"status\":256}"),                    // Start's status is one byte
        answer("delegate", 0, "{\"calls\":75,\"milliseconds\":2999,\"threads\":1}"),  // shorter than the pause
        answer("load", 0, "{\"code\":0,\"loaded\":true,\"path\":\"2F\",\"text\":\"\"}"),   // upper-case hex
        answer("load", 0, "{\"code\":0,\"loaded\":true,\"path\":\"2f6\",\"text\":\"\"}"),  // half a byte
        answer("load", 0, "{\"code\":0,\"loaded\":true,\"path\":\"/opt\",\"text\":\"\"}"),
        answer("load", 0, "{\"code\":4294967296,\"loaded\":false,\"path\":\"\",\"text\":\"\"}"),
        "{\"index\":0,\"step\":\"start\"," + token + "}",  // no such step
        "{\"index\":5,\"step\":\"Start\"," + token + "}",
        "{\"index\":-1,\"step\":\"load\"," + token + "}",
        "{\"index\":0,\"step\":\"Start\"," + token + ",\"more\":0}",
        "{\"code\":-1,\"crash\":\"signal\"," + token + "}",
        "{\"code\":4294967296,\"crash\":\"signal\"," + token + "}",
        "{\"code\":11,\"crash\":\"melt\"," + token + "}",
    };
    // In whichever step they come, at any point of the run.
    std::vector<std::pair<CheckRecord, std::string>> states;
    // Four points of the run: an empty record, then records up to the binding, Start and the
    // delegate, each kept with its flags.
    for (const int answered :
         {-1, static_cast<int>(kAnswerBound), static_cast<int>(kAnswerStart), static_cast<int>(kAnswerDelegate)}) {
        const CheckRecord record = answered < 0 ? CheckRecord{} : recordUpTo(answered);
        states.emplace_back(record, answeredFlags(record));
    }
    for (const std::string& line : lines) {
        for (int s = 0; s <= static_cast<int>(ProbeStep::Watch); ++s) {
            // The first channel, the second and the last, in each step.
            for (const int at : {0, 1, kLastChannel}) {
                SCOPED_TRACE(line + " in step " + std::to_string(s) + " " + std::to_string(at));
                for (const auto& state : states) {
                    CheckRecord record = state.first;
                    LinkReader reader{kToken, static_cast<ProbeStep>(s), at, false, {}};
                    // A crash code no line here sets, so a line that wrongly touched the crash
                    // would show.
                    reader.crash.code = 99;
                    EXPECT_EQ(readLinkLine(line, reader, record), LinkLine::Other);
                    // No answered flag changes, and the reader's step, index and crash stay as
                    // set.
                    EXPECT_EQ(answeredFlags(record), state.second);
                    EXPECT_EQ(static_cast<int>(reader.step), s);
                    EXPECT_EQ(reader.index, at);
                    EXPECT_FALSE(reader.crashTold);
                    EXPECT_EQ(reader.crash.code, 99U);
                }
            }
        }
    }
}

// Whole answers are taken only in the step that gives them, once, and after what they follow: the
// SDK cannot slip one in, and no answer reads one that is not there.
TEST(Link, AnAnswerOutOfItsPlaceOrTwiceIsRefused)
{
    const CheckRecord full = fullRecord();
    CheckRecord loaded;
    // Both loads taken from fullRecord: the first loaded, the second not.
    loaded.loads[0] = full.loads[0];
    loaded.loads[1] = full.loads[1];
    CheckRecord unloaded;  // neither library loaded
    for (LoadRecord& load : unloaded.loads) {
        load.answered = true;
    }
    // Neither library loaded and the binding answered.
    CheckRecord unbound = unloaded;
    unbound.boundAnswered = true;
    const CheckRecord bound = recordUpTo(kAnswerBound);
    const CheckRecord started = recordUpTo(kAnswerStart);
    const CheckRecord running = recordUpTo(kAnswerDelegate);
    // Every channel answered with no frame.
    const CheckRecord noFrame = recordUpTo(kAnswerDelegate, kChannelCount);
    CheckRecord beforeRgb24 = running;  // channel 0 has the frame taken, before its RGB24 answer ...
    beforeRgb24.channels[0] = full.channels[1];
    beforeRgb24.channels[0].rgb24Answered = false;
    // As noFrame, with channel 0's frame and its RGB24 answer in.
    CheckRecord taken = noFrame;  // ... and after it, with every channel answered
    taken.channels[0] = full.channels[1];
    CheckRecord askedAgain = taken;
    askedAgain.againAnswered = true;
    askedAgain.againAsked = true;
    // The full run but with the frame not asked again.
    CheckRecord notAsked = full;
    notAsked.againAsked = false;
    // Channel 2 holds an out-of-range frame, yet an RGB24 answer is set on it for the line below.
    CheckRecord outOfRange = full;  // channel 2's frame is out of range
    outOfRange.channels[2].rgb24Answered = true;
    CheckRecord watching = askedAgain;  // a watch asked for, its samples up to 5 s in
    watching.watchSeconds = 10;
    watching.watchedMs = 5000;
    CheckRecord watched = watching;
    // The watch's end at 10 s, matching watchSeconds.
    watched.watchedMs = 10000;
    watched.watchAnswered = true;
    // Samples up to 5 s with no watch asked.
    CheckRecord noWatch = askedAgain;
    noWatch.watchedMs = 5000;
    // A sample starting at 5000 ms, where watching's samples end, and lasting 1000 ms; the second
    // starts at 4000, before that end.
    WatchSample sample;
    sample.startMs = 5000;
    sample.ms = 1000;
    sample.grayStatus = 1;
    const std::string sampleLine = formatSampleLine(kToken, sample);
    sample.startMs = 4000;
    const std::string earlierSample = formatSampleLine(kToken, sample);
    const auto lineOf = [](const CheckRecord& record, int answer, int which) {
        return formatAnswerLine(kToken, record, answer, which);
    };
    CheckRecord nothingTaken = noFrame;  // no frame anywhere, so not asked again: the late look's turn
    nothingTaken.againAnswered = true;
    nothingTaken.firstCalled = false;
    CheckRecord lateFrame = nothingTaken;  // channel 3 has one at 4.5 s, the delegate first called then
    lateFrame.lateAnswered = true;
    lateFrame.lateChannel = 3;
    lateFrame.lateMs = 4500;
    lateFrame.lateEndMs = 4500;
    lateFrame.lateCalls = 40;
    lateFrame.firstCalled = true;
    lateFrame.firstCallMs = 4400;
    CheckRecord lateBeforePause = lateFrame;
    // One millisecond before the delegate's answer, 3249 with delegateMs of 3250.
    lateBeforePause.lateMs = lateFrame.delegateMs - 1;
    CheckRecord lateOffChannel = lateFrame;
    // One past the last channel.
    lateOffChannel.lateChannel = kLastChannel + 1;
    CheckRecord lateEndBeforeFrame = lateFrame;
    // An end of 4499 ms, before the frame at 4500.
    lateEndBeforeFrame.lateEndMs = lateFrame.lateMs - 1;
    CheckRecord lateNoFrameEndApart = lateFrame;  // no frame: the look's time is its end
    lateNoFrameEndApart.lateChannel = -1;
    lateNoFrameEndApart.lateEndMs = lateFrame.lateMs + 1;
    CheckRecord lateFirstCallMoved = lateFrame;  // told with the pause at 1234 ms, and then otherwise
    lateFirstCallMoved.firstCallMs = 1235;
    // The delegate first called during the pause, which the late look's answer must then leave as
    // it was.
    CheckRecord calledInPause = nothingTaken;
    calledInPause.firstCalled = true;
    // One line read from `record` with the reader in `step` at `index`, and how it must be read.
    struct Case {
        const char* name;
        CheckRecord record;  // before the line
        ProbeStep step;
        int index;
        std::string line;
        LinkLine read;
    };
    const std::vector<Case> cases = {
        {"a library's load", CheckRecord{}, ProbeStep::Load, 0, lineOf(full, kAnswerLoad, 0), LinkLine::Answer},
        {"the second load first", CheckRecord{}, ProbeStep::Load, 1, lineOf(full, kAnswerLoad, 1), LinkLine::Other},
        {"another library's load", CheckRecord{}, ProbeStep::Load, 0, lineOf(full, kAnswerLoad, 1), LinkLine::Other},
        {"an export", loaded, ProbeStep::Load, 1, lineOf(full, kAnswerExport, 3), LinkLine::Answer},
        {"an export while loading", loaded, ProbeStep::Load, 0, lineOf(full, kAnswerExport, 3), LinkLine::Other},
        {"an export of what did not load", unloaded, ProbeStep::Load, 1, lineOf(full, kAnswerExport, 3),
         LinkLine::Other},
        {"bound", loaded, ProbeStep::Load, 1, lineOf(full, kAnswerBound, 0), LinkLine::Answer},
        {"bound before the loads", CheckRecord{}, ProbeStep::Load, 1, lineOf(full, kAnswerBound, 0), LinkLine::Other},
        {"not bound", unloaded, ProbeStep::Load, 1, lineOf(unbound, kAnswerBound, 0), LinkLine::Answer},
        {"the end after a failed binding", unbound, ProbeStep::Load, 1, lineOf(full, kAnswerDone, 0), LinkLine::Done},
        {"the end after binding", bound, ProbeStep::Load, 1, lineOf(full, kAnswerDone, 0), LinkLine::Other},
        {"Start", bound, ProbeStep::Start, 0, lineOf(full, kAnswerStart, 0), LinkLine::Answer},
        {"Start unbound", unbound, ProbeStep::Start, 0, lineOf(full, kAnswerStart, 0), LinkLine::Other},
        {"Start in SetNewIRFrameDelegate", bound, ProbeStep::SetDelegate, 0, lineOf(full, kAnswerStart, 0),
         LinkLine::Other},
        {"the delegate", started, ProbeStep::Pause, 0, lineOf(full, kAnswerDelegate, 0), LinkLine::Answer},
        {"the delegate before Start", bound, ProbeStep::Pause, 0, lineOf(full, kAnswerDelegate, 0), LinkLine::Other},
        {"channel 0", running, ProbeStep::Gray, 0, lineOf(taken, kAnswerGray, 0), LinkLine::Answer},
        {"channel 0 before the pause", started, ProbeStep::Gray, 0, lineOf(taken, kAnswerGray, 0), LinkLine::Other},
        {"channel 0 in Start", running, ProbeStep::Start, 0, lineOf(taken, kAnswerGray, 0), LinkLine::Other},
        {"channel 0 in channel 1's step", running, ProbeStep::Gray, 1, lineOf(taken, kAnswerGray, 0), LinkLine::Other},
        {"channel 1 before channel 0", running, ProbeStep::Gray, 1, lineOf(full, kAnswerGray, 1), LinkLine::Other},
        {"channel 1 before channel 0's RGB24", beforeRgb24, ProbeStep::Gray, 1, lineOf(full, kAnswerGray, 1),
         LinkLine::Other},
        {"RGB24", beforeRgb24, ProbeStep::Rgb24, 0, lineOf(taken, kAnswerRgb24, 0), LinkLine::Answer},
        {"RGB24 in the gray step", beforeRgb24, ProbeStep::Gray, 0, lineOf(taken, kAnswerRgb24, 0), LinkLine::Other},
        {"RGB24 of no frame", noFrame, ProbeStep::Rgb24, 0, lineOf(taken, kAnswerRgb24, 0), LinkLine::Other},
        {"RGB24 of a frame out of range", full, ProbeStep::Rgb24, 2, lineOf(outOfRange, kAnswerRgb24, 2),
         LinkLine::Other},
        {"asked again", taken, ProbeStep::Again, 0, lineOf(askedAgain, kAnswerAgain, 0), LinkLine::Answer},
        {"asked again in its own step only", taken, ProbeStep::Rgb24, 0, lineOf(askedAgain, kAnswerAgain, 0),
         LinkLine::Other},
        {"asked again on another channel", taken, ProbeStep::Again, 1, lineOf(askedAgain, kAnswerAgain, 0),
         LinkLine::Other},
        {"asked again with no frame taken", noFrame, ProbeStep::Again, 0, lineOf(askedAgain, kAnswerAgain, 0),
         LinkLine::Other},
        {"asked again after the last channel, with no frame", noFrame, ProbeStep::Gray, kLastChannel,
         lineOf(askedAgain, kAnswerAgain, 0), LinkLine::Other},
        {"asked again before the last channel", beforeRgb24, ProbeStep::Again, 0, lineOf(askedAgain, kAnswerAgain, 0),
         LinkLine::Other},
        {"not asked again, after the last channel", noFrame, ProbeStep::Gray, kLastChannel,
         lineOf(notAsked, kAnswerAgain, 0), LinkLine::Answer},
        {"not asked again, in its own step", noFrame, ProbeStep::Again, 0, lineOf(notAsked, kAnswerAgain, 0),
         LinkLine::Other},
        {"Stop", askedAgain, ProbeStep::Watch, 0, lineOf(full, kAnswerStop, 0), LinkLine::Answer},
        {"Stop in Stop", askedAgain, ProbeStep::Stop, 0, lineOf(full, kAnswerStop, 0), LinkLine::Other},
        {"Stop before the frame was asked again", taken, ProbeStep::Watch, 0, lineOf(full, kAnswerStop, 0),
         LinkLine::Other},
        {"a sample", watching, ProbeStep::SampleGray, 0, sampleLine, LinkLine::Answer},
        {"a sample in the wait before it", watching, ProbeStep::Sample, 0, sampleLine, LinkLine::Other},
        {"a sample with no watch asked", noWatch, ProbeStep::SampleGray, 0, sampleLine, LinkLine::Other},
        {"a sample before the last one's end", watching, ProbeStep::SampleGray, 0, earlierSample, LinkLine::Other},
        {"a sample after the watch's end", watched, ProbeStep::SampleGray, 0, sampleLine, LinkLine::Other},
        {"the watch's end", watching, ProbeStep::SampleGray, 0, lineOf(watched, kAnswerWatch, 0), LinkLine::Answer},
        {"the watch's end before its last sample's", watching, ProbeStep::SampleGray, 0,
         lineOf(askedAgain, kAnswerWatch, 0), LinkLine::Other},
        {"the watch's end with no watch asked", noWatch, ProbeStep::SampleGray, 0, lineOf(watched, kAnswerWatch, 0),
         LinkLine::Other},
        {"Stop before the watch's end", watching, ProbeStep::Watch, 0, lineOf(full, kAnswerStop, 0), LinkLine::Other},
        {"Stop after the watch's end", watched, ProbeStep::Watch, 0, lineOf(full, kAnswerStop, 0), LinkLine::Answer},
        {"the late look", nothingTaken, ProbeStep::Late, kLastChannel, lineOf(lateFrame, kAnswerLate, 0),
         LinkLine::Answer},
        {"the late look in its own step only", nothingTaken, ProbeStep::Gray, kLastChannel,
         lineOf(lateFrame, kAnswerLate, 0), LinkLine::Other},
        {"the late look with a frame taken", askedAgain, ProbeStep::Late, 0, lineOf(lateFrame, kAnswerLate, 0),
         LinkLine::Other},
        {"the late look ending before the pause did", nothingTaken, ProbeStep::Late, 0,
         lineOf(lateBeforePause, kAnswerLate, 0), LinkLine::Other},
        {"the late look's frame on no channel of the contract", nothingTaken, ProbeStep::Late, 0,
         lineOf(lateOffChannel, kAnswerLate, 0), LinkLine::Other},
        {"the late look ending before its frame", nothingTaken, ProbeStep::Late, 0,
         lineOf(lateEndBeforeFrame, kAnswerLate, 0), LinkLine::Other},
        {"the late look without a frame ending after its time", nothingTaken, ProbeStep::Late, 0,
         lineOf(lateNoFrameEndApart, kAnswerLate, 0), LinkLine::Other},
        {"the late look moving the delegate's first call", calledInPause, ProbeStep::Late, 0,
         lineOf(lateFirstCallMoved, kAnswerLate, 0), LinkLine::Other},
        {"Stop before the late look's answer", nothingTaken, ProbeStep::Watch, 0, lineOf(full, kAnswerStop, 0),
         LinkLine::Other},
        {"Stop after the late look", lateFrame, ProbeStep::Watch, 0, lineOf(full, kAnswerStop, 0), LinkLine::Answer},
        {"the end", full, ProbeStep::Watch, 0, lineOf(full, kAnswerDone, 0), LinkLine::Done},
        {"the end before Stop's answer", askedAgain, ProbeStep::Watch, 0, lineOf(full, kAnswerDone, 0),
         LinkLine::Other},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.name) + ": " + test.line);
        CheckRecord record = test.record;
        WatchState watch;
        // The reader gets a WatchState so accepted samples can be counted.
        LinkReader reader{kToken, test.step, test.index, false, {}, false, &watch};
        EXPECT_EQ(readLine(test.line, reader, record), test.read);
        // Only an accepted sample line adds a sample; answers and refused lines add none.
        EXPECT_EQ(watch.samples, test.read == LinkLine::Answer && test.line == sampleLine ? 1U : 0U);
        if (test.read != LinkLine::Answer) {
            // A refused line leaves every answer as it was, including those it does not carry.
            EXPECT_EQ(allAnswers(record), allAnswers(test.record));
        } else {
            // The same answer again changes nothing.
            const std::string once = allAnswers(record);
            // An accepted answer changes the record; sending it again is then refused and changes
            // nothing more.
            EXPECT_NE(once, allAnswers(test.record));
            EXPECT_EQ(readLine(test.line, reader, record), LinkLine::Other);
            EXPECT_EQ(allAnswers(record), once);
        }
    }
}

// A record whose frame was asked again, unchanged, with no frame taken (what no link gives) has no
// frozen picture, and no channel is read for one.
TEST(Link, NoFrameTakenIsNeverAFrozenPicture)
{
    // Every channel answered with no frame, then the frame marked asked again and found the same
    // with 12 frames between.
    CheckRecord record = recordUpTo(kAnswerDelegate, kChannelCount);
    record.againAnswered = record.againAsked = record.againSame = true;
    record.framesBetween = 12;
    EXPECT_FALSE(pictureFrozen(record));
}

// A frame that came back the same although new frames were announced is frozen, unless one pixel
// cannot tell: a live scene's one value often repeats.
TEST(Link, AFrozenPictureNeedsMoreThanOnePixelToTell)
{
    struct Case {
        std::int32_t width;
        std::int32_t height;
        bool frozen;
    };
    // 160x120 and 2x1 are frozen; 1x1 is not.
    for (const Case& test : {Case{160, 120, true}, Case{2, 1, true}, Case{1, 1, false}}) {
        CheckRecord record = recordUpTo(kAnswerDelegate, 1);
        ChannelRecord& taken = record.channels[0];
        taken.gray = GrayAnswer{1, true, test.width, test.height};
        taken.valueLow = 20;
        // Frames of more than one pixel have values from 20 to 90; one pixel has 20 for both,
        // since its one value is both lowest and highest.
        taken.valueHigh = test.width * test.height > 1 ? 90 : 20;
        taken.rgb24Answered = true;
        taken.rgb24Status = 1;
        record.againAnswered = record.againAsked = record.againSame = true;
        record.framesBetween = 12;
        EXPECT_EQ(pictureFrozen(record), test.frozen) << test.width << "x" << test.height;
    }
}

// Every line the probe sends, as the child sends it, is taken in turn: whatever the SDK answers,
// also when no memory can be had for the RGB24 call.
CheckRecord g_carried;
// The reader that follows the probe's steps through the hooks below.
LinkReader g_reader;
bool g_allTaken = true;

// Step lines are not checked one by one; a step not taken only turns g_allTaken false.
void carryStep(ProbeStep step, int index)
{
    g_allTaken = g_allTaken && readLine(formatStepLine(kToken, step, index), g_reader, g_carried) == LinkLine::Step;
}

void carryAnswer(const CheckRecord& record, int answer, int index)
{
    // The end line is read as Done, every other answer as Answer.
    const LinkLine expected = answer == kAnswerDone ? LinkLine::Done : LinkLine::Answer;
    const std::string line = formatAnswerLine(kToken, record, answer, index);
    const bool taken = readLine(line, g_reader, g_carried) == expected;
    EXPECT_TRUE(taken) << line;
    g_allTaken = g_allTaken && taken;
}

// A watch sample's line must be read as Answer, in the step the probe is in when it sends it.
void carrySample(const WatchSample& sample)
{
    const std::string line = formatSampleLine(kToken, sample);
    const bool taken = readLine(line, g_reader, g_carried) == LinkLine::Answer;
    EXPECT_TRUE(taken) << line;
    g_allTaken = g_allTaken && taken;
}

// Always fails, so the probe gets no buffer for the RGB24 call.
void* noMemory(std::size_t /*size*/)
{
    return nullptr;
}

TEST(Link, TheProbesOwnLinesAreAllTaken)
{
    FakeSdkSetup healthy;
    healthy.callsWhileRunning = 75;
    // Channel 2 has a 4x3 frame, the one the probe takes.
    healthy.channels[2] = {1, true, 4, 3};
    FakeSdkSetup twoFrames = healthy;
    // Channel 0 has an out-of-range 1000x3 frame ahead of channel 2; channel 4 a 999x999 frame
    // with status -3; RGB24 calls return status 0.
    twoFrames.channels[0] = {1, true, 1000, 3};
    twoFrames.channels[4] = {-3, true, 999, 999};
    twoFrames.rgbStatus = 0;
    FakeSdkSetup frozen = healthy;
    frozen.frozen = true;
    const struct {
        const char* name;
        FakeSdkSetup fake;
        bool noMemory;
        // No watch unless a case gives seconds.
        unsigned watchSeconds = 0;
    } cases[] = {
        {"healthy", healthy, false},
        {"healthy, watched", healthy, false, 3},
        {"frozen, watched", frozen, false, 3},
        {"no frame, not watched", FakeSdkSetup{}, false, 3},
        {"no frame", FakeSdkSetup{}, false},
        {"a frame out of range first, RGB24 failing", twoFrames, false},
        {"frozen", frozen, false},
        {"no memory for the RGB24 call", healthy, true},
        {"no memory for either frame", twoFrames, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        fakeSdkReset(test.fake);
        CheckRecord record;
        // The record after loads, exports and binding, as probeRun expects it here.
        for (int i = 0; i < kLibraryCount; ++i) {
            record.loads[i] = {true, true, "/sdk", 0, ""};
        }
        for (int i = 0; i < kExportCount; ++i) {
            record.exportAnswered[i] = record.exportFound[i] = true;
        }
        record.boundAnswered = record.bound = true;
        record.watchSeconds = test.watchSeconds;
        g_carried = record;
        WatchState watch;
        // The reader starts at the last library's Load step with a WatchState for the samples.
        g_reader = LinkReader{kToken, ProbeStep::Load, kLibraryCount - 1, false, {}, false, &watch};
        g_allTaken = true;
        // No pixel hook, so no pixel lines are sent; the sample hook sends each watch sample.
        ProbeHooks hooks{fakeWaited, carryStep, carryAnswer, nullptr, carrySample};
        if (test.noMemory) {
            hooks.allocate = noMemory;
        }
        probeRun(fakeSdkApi(), record, hooks);
        // The end line is sent after the run, as probeRun does not send it here.
        carryAnswer(record, kAnswerDone, 0);
        EXPECT_TRUE(g_allTaken);
        // The record read from the lines equals the probe's in every answer.
        EXPECT_EQ(allAnswers(g_carried), allAnswers(record));
        if (test.noMemory) {
            // Without memory, channel 2's RGB24 answer is in with rgb24NoMemory set.
            EXPECT_TRUE(g_carried.channels[2].rgb24Answered && g_carried.channels[2].rgb24NoMemory);
        }
        // A watch only where a frame is taken: a sample each second of it, each with the
        // delegate's calls of its wait and whether the picture moved on.
        const bool watched = test.watchSeconds > 0 && g_carried.againAsked;
        EXPECT_EQ(g_carried.watchAnswered, watched);
        // ASSERT so the samples below are only looked at when the count is right.
        ASSERT_EQ(watch.samples, watched ? test.watchSeconds : 0U);
        for (const WatchSample& sample : watch.kept) {
            // Each sample counts the fake's calls per wait, and the picture moved on unless the
            // fake is frozen; width 4 is channel 2's frame.
            EXPECT_EQ(sample.frames, test.fake.callsWhileRunning);
            EXPECT_EQ(sample.pictureChanged, !test.fake.frozen);
            EXPECT_EQ(sample.width, 4);
            EXPECT_GT(sample.memoryBytes, 0U);
            EXPECT_GT(sample.threadCount, 0U);
        }
    }
}

TEST(Link, TheCrashLineIsMadeWithoutTheHeapAndReadBack)
{
    const struct {
        PlatformChildEnd how;
        const char* line;
    } cases[] = {
        {{PlatformEndKind::Signal, 11}, R"({"token":"0123456789abcdef0123456789abcdef","crash":"signal","code":11})"},
        {{PlatformEndKind::Exception, 0xC0000005UL},
         R"({"token":"0123456789abcdef0123456789abcdef","crash":"exception","code":3221225477})"},
        {{PlatformEndKind::Exception, 0xC00000FDUL},
         R"({"token":"0123456789abcdef0123456789abcdef","crash":"exception","code":3221225725})"},
        // On a thread of the SDK's own, not the one in the call.
        {{PlatformEndKind::Signal, 11, true},
         R"({"token":"0123456789abcdef0123456789abcdef","crash":"signal","code":11,"thread":"other"})"},
        {{PlatformEndKind::Exception, 0xC0000005UL, true},
         R"({"token":"0123456789abcdef0123456789abcdef","crash":"exception","code":3221225477,"thread":"other"})"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.line);
        // A buffer of kCrashLineSize on the stack; formatCrashLine writes into it and returns the
        // length, which must leave room within it.
        char line[kCrashLineSize];
        const std::size_t length = formatCrashLine(kToken.c_str(), test.how, line);
        ASSERT_LT(length, kCrashLineSize);
        // The exact line: token, crash kind and code in decimal, with "thread":"other" only when
        // otherThread is set, and a closing '\n'.
        EXPECT_EQ(std::string(line, length), std::string(test.line) + "\n");
        CheckRecord record;
        // Read in the Start step; readLine strips the '\n', and the reader must take the line as
        // Crash and note its kind, code and thread.
        LinkReader reader{kToken, ProbeStep::Start, 0, false, {}};
        ASSERT_EQ(readLine(std::string(line, length), reader, record), LinkLine::Crash);
        EXPECT_TRUE(reader.crashTold);
        EXPECT_EQ(reader.crash.kind, test.how.kind);
        EXPECT_EQ(reader.crash.code, test.how.code);
        EXPECT_EQ(reader.crash.otherThread, test.how.otherThread);
    }
}

TEST(Link, TheTokenIsNewForEachRun)
{
    const std::string first = makeLinkToken();
    // kLinkTokenSize lower-case hexadecimal digits.
    EXPECT_EQ(first.size(), kLinkTokenSize);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
    // A second call gives another token.
    EXPECT_NE(makeLinkToken(), first);
}

TEST(Link, LimitsAndTheirOverrideForTests)
{
    // An empty variable leaves every limit at its default.
    setEnvironment(kLimitOverrideVariable, "");
    EXPECT_EQ(probeStepLimitMs(ProbeStep::Load), 10000U);
    EXPECT_EQ(probeStepLimitMs(ProbeStep::SetDelegate), 10000U);
    EXPECT_EQ(probeStepLimitMs(ProbeStep::Start), 10000U);
    EXPECT_EQ(probeStepLimitMs(ProbeStep::Gray), 5000U);
    EXPECT_EQ(probeStepLimitMs(ProbeStep::Rgb24), 5000U);
    EXPECT_EQ(probeStepLimitMs(ProbeStep::Stop), 10000U);
    EXPECT_EQ(childEndLimitMs(), 1000U);
    // A wait gets its own length and a margin.
    EXPECT_EQ(probeStepLimitMs(ProbeStep::Pause), 5000U);
    EXPECT_EQ(probeStepLimitMs(ProbeStep::Watch), 2500U);
    // Each look for a late frame: its wait, and one query's limit.
    EXPECT_EQ(probeStepLimitMs(ProbeStep::Late), kCheckLatePollMs + 5000U);
    // Zero, non-digits, a trailing letter, a sign, a leading space and values past 3600000 are all
    // ignored.
    for (const char* ignored : {"0", "abc", "12x", "-5", "+5", " 5", "3600001"}) {
        setEnvironment(kLimitOverrideVariable, ignored);
        EXPECT_EQ(probeStepLimitMs(ProbeStep::Gray), 5000U) << ignored;
    }
    // 300 replaces the fixed limits, and the margin of each wait: 3000 + 300 for Pause, 500 + 300
    // for Watch.
    setEnvironment(kLimitOverrideVariable, "300");
    EXPECT_EQ(probeStepLimitMs(ProbeStep::Start), 300U);
    EXPECT_EQ(probeStepLimitMs(ProbeStep::Pause), 3300U);
    EXPECT_EQ(probeStepLimitMs(ProbeStep::Watch), 800U);
    EXPECT_EQ(probeStepLimitMs(ProbeStep::Late), kCheckLatePollMs + 300U);
    EXPECT_EQ(childEndLimitMs(), 300U);
    // Cleared again so later tests get the defaults.
    setEnvironment(kLimitOverrideVariable, "");
}

// The clock of the time that ran: the steady clock's steps as they are, a stop (one long gap) as
// kRanStepMs; and a wait by it lasts its length of that time.
std::uint64_t g_now = 0;

std::uint64_t injectedNow()
{
    // g_now counts milliseconds; the clock is given microseconds.
    return g_now * 1000U;
}

// Counts the sleeps of a wait, so the second can bring the stop.
int g_slices = 0;

void injectedSleep(unsigned milliseconds)
{
    // A stop of 10 s comes in the second slice.
    g_now += milliseconds + (++g_slices == 2 ? 10000U : 0U);
}

TEST(RanClock, ItLeavesOutTheTimeTheProcessWasStopped)
{
    // The clock starts at 5000 ms and reads 0 ran at that start.
    g_now = 5000;
    RanClock clock(injectedNow);
    EXPECT_EQ(ranMs(clock), 0U);
    // Steps up to 250 ms count as they are; 250 is kRanStepMs, so a gap of exactly that still
    // counts in full.
    for (const std::uint64_t step : {0U, 40U, 100U, 250U}) {
        const std::uint64_t before = ranMs(clock);
        g_now += step;
        EXPECT_EQ(ranMs(clock) - before, step);
    }
    const std::uint64_t before = ranMs(clock);
    // A 60 s gap counts as kRanStepMs; the other 59750 ms go to stoppedUs.
    g_now += 60000;
    EXPECT_EQ(ranMs(clock) - before, kRanStepMs);
    EXPECT_EQ(stoppedUs(clock), (60000U - kRanStepMs) * 1000U);

    const std::uint64_t start = g_now;
    g_slices = 0;
    // A 3000 ms wait by ran time returns 3000, though 12850 ms pass on the steady clock.
    EXPECT_EQ(waitRan(clock, 3000, injectedSleep), 3000U);
    static_assert(kRanWakeMs == 100 && kRanStepMs == 250, "the slices are counted for these");
    // Slices of 100 ms: the second with the stop, counted as 250 ms; then 26 more and one of 50 ms.
    EXPECT_EQ(g_slices, 29);
    // 28 slices of 100 and one of 50 make 2850, plus the 10000 of the stop.
    EXPECT_EQ(g_now - start, 2850U + 10000U);
    // The second slice took 10100 and counted 250, adding 9850 to the 59750 already stopped.
    EXPECT_EQ(stoppedUs(clock), (60000U + 10000U + 100U - 2U * kRanStepMs) * 1000U);

    const std::uint64_t after = ranMs(clock);
    // After the clock goes back 10 ms, the next 20 ms forward add only 10: only the time past the
    // earlier reading counts.
    g_now -= 10;  // a clock that goes back counts nothing
    EXPECT_EQ(ranMs(clock), after);
    g_now += 20;
    EXPECT_EQ(ranMs(clock), after + 10);
}

}  // namespace
