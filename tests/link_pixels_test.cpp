// The frame's pixels on the link, for the page: the probe sends the pixels of the frame ircapture
// would take after their answers, and they arrive whole; a piece out of its place, not asked for,
// of another frame or past the frame's size is refused as any line the child does not send.
#include "check/check_side/link.h"
#include "check/check_side/link_reader.h"
#include "check/sdk_side/child_lines.h"
#include "check/sdk_side/probe.h"
#include "fake_sdk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The token each made line carries; every reader here is given the same one, so the token check
// passes for these lines and fails for any other token.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// The record the check side builds from the lines read, starting as the record stood when probeRun
// was called.
CheckRecord g_carried;
// The reader's step, index and pixel request follow the probe's own step lines as carryStep feeds
// them in.
LinkReader g_reader;
// The pixels as the probe handed them to the hook, kept to compare with what the reader put into
// g_carried.
FramePixels g_sent;
// Falls to false at the first line not read as expected and stays false, so one check after the
// run covers every line.
bool g_allTaken = true;

// Reads each line of `lines` without its '\n', as the check reads them, and expects each to be
// read as `expected`; on failure the first 200 characters of the rest are shown.
void take(const std::string& lines, LinkLine expected)
{
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = lines.find('\n', at);
        const bool taken = readLinkLine(lines.substr(at, end - at), g_reader, g_carried) == expected;
        EXPECT_TRUE(taken) << lines.substr(at, 200);
        g_allTaken = g_allTaken && taken;
        at = end + 1;
    }
}

// The step hook: each step the probe enters goes through the reader, so answers and pixels after
// it are judged in that step.
void carryStep(ProbeStep step, int index)
{
    take(formatStepLine(kToken, step, index), LinkLine::Step);
}

// The answer hook: the end line is read as Done and every other answer as Answer.
void carryAnswer(const CheckRecord& record, int answer, int index)
{
    take(formatAnswerLine(kToken, record, answer, index), answer == kAnswerDone ? LinkLine::Done : LinkLine::Answer);
}

// The pixel hook gets all the bytes in one call; formatPixelLines may split them into several
// lines, and each must be read as Pixels.
void carryPixels(std::int32_t channel, bool rgb24, const std::string& bytes)
{
    // The channel and bytes are noted before the lines are read, so the comparison does not rest
    // on what the reader took.
    g_sent.channel = channel;
    (rgb24 ? g_sent.rgb24 : g_sent.gray) = bytes;
    take(formatPixelLines(kToken, channel, rgb24, bytes), LinkLine::Pixels);
}

// An allocator that always fails; set as hooks.allocate, it leaves the probe no buffer for the
// RGB24 call.
void* noMemory(std::size_t /*size*/)
{
    return nullptr;
}

// The record after both libraries loaded, every export found and the binding answered: the point
// at which probeRun takes over here.
CheckRecord boundRecord()
{
    CheckRecord record;
    for (LoadRecord& load : record.loads) {
        load = {true, true, "/sdk", 0, ""};
    }
    for (int i = 0; i < kExportCount; ++i) {
        record.exportAnswered[i] = record.exportFound[i] = true;
    }
    record.boundAnswered = record.bound = true;
    return record;
}

TEST(LinkPixels, TheFrameTakenArrivesWholeAfterItsAnswers)
{
    FakeSdkSetup healthy;
    healthy.callsWhileRunning = 75;
    // Channel 2 gets a 4x3 frame with status 1 and a pointer, so its gray values are 12 bytes and
    // its RGB24 image 36.
    healthy.channels[2] = {1, true, 4, 3};
    FakeSdkSetup large = healthy;
    large.channels[2] = {1, true, 999, 999};  // its RGB24 image takes many lines
    FakeSdkSetup outOfRangeFirst = healthy;
    // A width of 1000 on channel 0 puts an out-of-range frame ahead of channel 2's, and the case
    // below expects no pixels then.
    outOfRangeFirst.channels[0] = {1, true, 1000, 3};
    const struct {
        const char* name;
        FakeSdkSetup fake;
        bool noMemory;
        std::int32_t channel;  // whose pixels arrive; -1: none
        bool rgb24;
    } cases[] = {
        {"healthy", healthy, false, 2, true},
        {"999x999", large, false, 2, true},
        {"no memory for the RGB24 call", healthy, true, 2, false},
        {"a frame out of range first: ircapture takes no picture", outOfRangeFirst, false, -1, false},
        {"no frame", FakeSdkSetup{}, false, -1, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        fakeSdkReset(test.fake);
        CheckRecord record = boundRecord();
        g_carried = record;
        // The reader starts in the last library's Load step, matching the answers boundRecord
        // already holds; pixels = true asks for the frame's pixels.
        g_reader = LinkReader{kToken, ProbeStep::Load, kLibraryCount - 1, false, {}};
        g_reader.pixels = true;
        g_sent = FramePixels{};
        g_allTaken = true;
        ProbeHooks hooks{fakeWaited, carryStep, carryAnswer};
        hooks.pixels = carryPixels;
        if (test.noMemory) {
            hooks.allocate = noMemory;
        }
        probeRun(fakeSdkApi(), record, hooks);
        // probeRun does not send the end line here, so it is sent after the run, as the last line
        // the reader takes.
        carryAnswer(record, kAnswerDone, 0);
        EXPECT_TRUE(g_allTaken);
        EXPECT_EQ(g_carried.pixels.channel, test.channel);
        // Gray pixels are whole only when a channel's pixels arrive; with no memory the gray
        // values still arrive but RGB24 does not.
        EXPECT_EQ(grayPixelsWhole(g_carried), test.channel >= 0);
        EXPECT_EQ(rgb24PixelsWhole(g_carried), test.rgb24);
        // What arrived equals what was sent byte for byte, for both kinds, also where nothing was
        // sent.
        EXPECT_TRUE(g_carried.pixels.gray == g_sent.gray && g_carried.pixels.rgb24 == g_sent.rgb24);
        if (test.rgb24) {
            // The fake's RGB image of that size is what the SDK gave, so the bytes are checked
            // against the source, not only against the hook's copy.
            const std::vector<std::uint8_t> image = fakeRgbImage(g_sent.rgb24.size());
            EXPECT_EQ(g_carried.pixels.rgb24, std::string(image.begin(), image.end()));
        }
    }
}

// Channel 1 has a 4x3 frame, the one ircapture takes, just answered; the pixels were asked for.
struct PixelState {
    CheckRecord record = boundRecord();
    LinkReader reader{kToken, ProbeStep::Gray, 1, false, {}};
};

// Channels 0 and 1 are answered, with channel 1 holding a width x height frame; at 4x3 the gray
// values come to 12 bytes.
PixelState grayAnswered(std::int32_t width = 4, std::int32_t height = 3)
{
    PixelState state;
    state.record.startAnswered = state.record.delegateAnswered = true;
    state.record.channels[0].grayAnswered = true;
    state.record.channels[1].grayAnswered = true;
    state.record.channels[1].gray = {1, true, width, height};
    state.reader.pixels = true;
    return state;
}

// The gray values are whole at 12 bytes and the RGB24 answer is in with status 1, so an RGB24
// image of 36 bytes (3 per pixel) is due in the Rgb24 step.
PixelState rgb24Answered()
{
    PixelState state = grayAnswered();
    state.record.pixels.channel = 1;
    state.record.pixels.gray = std::string(12, 'g');
    state.record.channels[1].rgb24Answered = true;
    state.record.channels[1].rgb24Status = 1;
    state.reader.step = ProbeStep::Rgb24;
    return state;
}

// One pixel line of `bytes` bytes for `channel`, with its '\n' removed as readLinkLine takes
// lines; it holds one line only for up to kPixelPieceBytes.
std::string piece(bool rgb24, std::size_t bytes, int channel = 1)
{
    std::string line = formatPixelLines(kToken, channel, rgb24, std::string(bytes, 'p'));
    line.pop_back();
    return line;
}

TEST(LinkPixels, OutOfPlaceOrPastTheFrameIsRefused)
{
    // The same state with the pixels not asked for.
    PixelState notAsked = grayAnswered();
    notAsked.reader.pixels = false;
    // RGB24 answered and its step entered while no gray pixels have come.
    PixelState rgb24Early = grayAnswered();
    rgb24Early.reader.step = ProbeStep::Rgb24;
    rgb24Early.record.channels[1].rgb24Answered = true;
    // All gray pixels taken and the step moved on to Rgb24, so a gray piece comes late.
    PixelState grayLate = rgb24Answered();
    // Channel 1's frame is whole in both kinds and channel 2 then has a 2x2 frame in its own Gray
    // step: pixels of a second frame.
    PixelState secondFrame = rgb24Answered();
    secondFrame.record.pixels.rgb24 = std::string(36, 'r');
    secondFrame.record.channels[2].grayAnswered = true;
    secondFrame.record.channels[2].gray = {1, true, 2, 2};
    secondFrame.reader = LinkReader{kToken, ProbeStep::Gray, 2, false, {}};
    secondFrame.reader.pixels = true;
    // Index 0 while channel 1 holds the frame, so channel 1's pixels come outside their channel's
    // step.
    PixelState stepBehind = grayAnswered();
    stepBehind.reader.index = 0;
    // A pixel line made by hand up to its hex member, for the cases that change only that member
    // or what follows it.
    const std::string head = "{\"token\":\"" + kToken + "\",\"pixels\":\"gray\",\"index\":1,\"hex\":";
    const struct {
        const char* name;
        PixelState state;
        std::vector<std::string> lines;  // all taken but the last, whose reading is `last`
        LinkLine last;
    } cases[] = {
        {"the gray values whole", grayAnswered(), {piece(false, 12)}, LinkLine::Pixels},
        {"in pieces", grayAnswered(), {piece(false, 5), piece(false, 7)}, LinkLine::Pixels},
        {"the RGB24 image whole", rgb24Answered(), {piece(true, 36)}, LinkLine::Pixels},
        {"the longest piece", grayAnswered(999, 999), {piece(false, kPixelPieceBytes)}, LinkLine::Pixels},
        {"one byte past the frame", grayAnswered(), {piece(false, 13)}, LinkLine::Other},
        {"a piece past the whole", grayAnswered(), {piece(false, 12), piece(false, 1)}, LinkLine::Other},
        {"RGB24 one byte past", rgb24Answered(), {piece(true, 30), piece(true, 7)}, LinkLine::Other},
        {"a piece longer than a line carries",
         grayAnswered(999, 999),
         {head + "\"" + std::string(2 * (kPixelPieceBytes + 1), 'a') + "\"}"},
         LinkLine::Other},
        {"not asked for", notAsked, {piece(false, 12)}, LinkLine::Other},
        {"a channel without a frame", grayAnswered(), {piece(false, 1, 0)}, LinkLine::Other},
        {"a channel not in its step", stepBehind, {piece(false, 1)}, LinkLine::Other},
        {"a channel out of range", grayAnswered(), {piece(false, 1, 5)}, LinkLine::Other},
        {"RGB24 before the gray values are whole", rgb24Early, {piece(true, 3)}, LinkLine::Other},
        {"gray after the RGB24 answer", grayLate, {piece(false, 1)}, LinkLine::Other},
        {"RGB24 before its answer", grayAnswered(), {piece(false, 12), piece(true, 3)}, LinkLine::Other},
        {"a second frame", secondFrame, {piece(false, 4, 2)}, LinkLine::Other},
        {"empty", grayAnswered(), {head + "\"\"}"}, LinkLine::Other},
        {"odd digits", grayAnswered(), {head + "\"abc\"}"}, LinkLine::Other},
        {"not hexadecimal", grayAnswered(), {head + "\"zz\"}"}, LinkLine::Other},
        {"upper case", grayAnswered(), {head + "\"AB\"}"}, LinkLine::Other},
        {"a number", grayAnswered(), {head + "12}"}, LinkLine::Other},
        {"a member more", grayAnswered(), {head + "\"ab\",\"more\":1}"}, LinkLine::Other},
        {"another kind",
         grayAnswered(),
         {"{\"token\":\"" + kToken + "\",\"pixels\":\"bgr\",\"index\":1,\"hex\":\"ab\"}"},
         LinkLine::Other},
        {"another token",
         grayAnswered(),
         {"{\"token\":\"x\",\"pixels\":\"gray\",\"index\":1,\"hex\":\"ab\"}"},
         LinkLine::Other},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        PixelState state = test.state;
        // All lines but the last must be taken; ASSERT ends the case if one is not, as the last
        // line's reading would mean nothing.
        for (std::size_t i = 0; i + 1 < test.lines.size(); ++i) {
            ASSERT_EQ(readLinkLine(test.lines[i], state.reader, state.record), LinkLine::Pixels);
        }
        // A refused line must leave the pixels as they were, checked against this copy.
        const FramePixels before = state.record.pixels;
        EXPECT_EQ(readLinkLine(test.lines.back(), state.reader, state.record), test.last);
        if (test.last == LinkLine::Other) {
            EXPECT_TRUE(state.record.pixels.channel == before.channel && state.record.pixels.gray == before.gray &&
                        state.record.pixels.rgb24 == before.rgb24);
        }
    }
}

}  // namespace
