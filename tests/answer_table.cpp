/*
 * Builds the shared table of SDK answers once, on first use. Each row gives every channel's status
 * and frame, the Start and RGB24 results, and the exact console report a capture run must print
 * for them, with "buf=PTR" in place of any non-null pointer. savedFrame and reportedQueries read a
 * report back into the frame it saved and the SDK queries it implies, so suites can derive
 * expected files and call logs from the same text.
 */
#include "answer_table.h"

#include "test_support.h"

#include <climits>
#include <cstdlib>

namespace {

// How a null frame pointer appears in the report: sixteen zeros.
const char* const kNone = " buf=0000000000000000\n";

// "chan C gray rc=0 buf=000..." for each channel from `first` up to `last`.
std::string emptyChannels(int first, int last)
{
    // emptyChannels(0, 2) gives three lines, for channels 0, 1 and 2.
    std::string lines;
    for (int channel = first; channel <= last; ++channel) {
        lines += "chan " + std::to_string(channel) + " gray rc=0" + kNone;
    }
    return lines;
}

std::string sizeText(std::int32_t width, std::int32_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string devLine(std::int32_t width, std::int32_t height)
{
    return "  dev w=" + std::to_string(width) + " h=" + std::to_string(height) + "\n";
}

ChannelSetup frame(std::int32_t width, std::int32_t height, std::int32_t status = 1)
{
    // Status 1 by default: a frame with the usual success status.
    return ChannelSetup{status, true, width, height};
}

ChannelSetup statusOnly(std::int32_t status)
{
    return ChannelSetup{status, false, 0, 0};
}

AnswerCase sizeCase(std::int32_t width, std::int32_t height, bool inRange, bool throughBinary)
{
    AnswerCase test;
    test.name = "size " + sizeText(width, height);
    test.channels[0] = frame(width, height);
    // Channel 1's 8x8 frame is never reached, because the first frame ends the scan even when its
    // size is refused.
    test.channels[1] = frame(8, 8);  // a later good frame is not looked for
    test.report = "Start=1\nchan 0 gray rc=1 buf=PTR\n" + devLine(width, height);
    // An out-of-range size ends the report at the dev line, with no RGB24 call and no save.
    if (inRange) {
        test.report += "  RGB24 rc=1\n  saved gray=" + sizeText(width, height) + " rgb\n";
    }
    test.report += "done\n";
    test.throughBinary = throughBinary;
    return test;
}

std::vector<AnswerCase> makeCases()
{
    std::vector<AnswerCase> table;

    // Each side must be 1 to 999; the first frame found ends the scan whatever its size.
    struct Size {
        std::int32_t width;
        std::int32_t height;
        bool throughBinary;
    };
    // Every side that is zero, negative, 1000 or an int extreme, alone and in pairs.
    const Size outOfRange[] = {{0, 7, false},       {13, 0, false},       {1000, 7, false},        {13, 1000, false},
                               {-1, 7, false},      {13, -1, false},      {INT_MIN, 7, false},     {13, INT_MIN, false},
                               {INT_MAX, 7, false}, {13, INT_MAX, false}, {1000, 1000, false},     {-999, -999, false},
                               {0, 0, false},       {1000, 10, true},     {INT_MIN, INT_MAX, true}};
    for (const Size& size : outOfRange) {
        table.push_back(sizeCase(size.width, size.height, false, size.throughBinary));
    }
    // The range's edges, 1 and 999, on each side and together.
    const Size inRange[] = {{1, 7, false},     {13, 1, false}, {999, 7, false}, {13, 999, false},
                            {160, 120, false}, {1, 1, true},   {999, 999, true}};
    for (const Size& size : inRange) {
        table.push_back(sizeCase(size.width, size.height, true, size.throughBinary));
    }

    AnswerCase test;
    test.name = "no frame anywhere, Start result 0";
    test.startResult = 0;
    // With Start 0 and no frame, all five channels are still asked.
    test.report = "Start=0\n" + emptyChannels(0, 4) + "done\n";
    test.throughBinary = true;
    table.push_back(test);

    test = AnswerCase{};
    test.name = "frame only on channel 3";
    test.channels[3] = frame(4, 4);
    test.report = "Start=1\n" + emptyChannels(0, 2) +
                  "chan 3 gray rc=1 buf=PTR\n  dev w=4 h=4\n  RGB24 rc=1\n  saved gray=4x4 rgb\ndone\n";
    table.push_back(test);

    test = AnswerCase{};
    test.name = "frame only on channel 4";
    test.channels[4] = frame(5, 3);
    test.report = "Start=1\n" + emptyChannels(0, 3) +
                  "chan 4 gray rc=1 buf=PTR\n  dev w=5 h=3\n  RGB24 rc=1\n  saved gray=5x3 rgb\ndone\n";
    test.throughBinary = true;
    table.push_back(test);

    test = AnswerCase{};
    test.name = "status without pointer on every channel";
    // Indexed by channel, so it needs an entry for each of kChannelCount channels.
    const std::int32_t statuses[] = {1, -1, INT_MAX, INT_MIN, 9};
    test.report = "Start=1\n";
    for (int channel = 0; channel < kChannelCount; ++channel) {
        test.channels[channel] = statusOnly(statuses[channel]);
        test.report += "chan " + std::to_string(channel) + " gray rc=" + std::to_string(statuses[channel]) + kNone;
    }
    test.report += "done\n";
    test.throughBinary = true;
    table.push_back(test);

    test = AnswerCase{};
    test.name = "pointer without status on every channel";
    test.report = "Start=1\n";
    for (int channel = 0; channel < kChannelCount; ++channel) {
        // A pointer with status 0 is passed over: the report shows no dev line, and the scan goes
        // on to the next channel.
        test.channels[channel] = frame(2, 2, 0);
        test.report += "chan " + std::to_string(channel) + " gray rc=0 buf=PTR\n";
    }
    test.report += "done\n";
    test.throughBinary = true;
    table.push_back(test);

    test = AnswerCase{};
    test.name = "odd channels, then a frame with the most negative status";
    test.channels[0] = statusOnly(5);
    test.channels[1] = frame(3, 3, 0);
    // A pointer with any nonzero status, even INT_MIN, counts as a frame, and the report goes on
    // to dev, RGB24 and saved lines.
    test.channels[2] = frame(6, 2, INT_MIN);
    test.channels[3] = frame(8, 8);  // never asked
    test.report = std::string("Start=1\nchan 0 gray rc=5") + kNone +
                  "chan 1 gray rc=0 buf=PTR\nchan 2 gray rc=-2147483648 buf=PTR\n  dev w=6 h=2\n"
                  "  RGB24 rc=1\n  saved gray=6x2 rgb\ndone\n";
    test.throughBinary = true;
    table.push_back(test);

    test = AnswerCase{};
    test.name = "frame on channel 3 after odd channels, Start 0x1FF, RGB24 status -2";
    // 0x1FF prints as 255, its low byte. The RGB24 status -2 is not zero, so the frame is still
    // saved.
    test.startResult = 0x1FF;
    test.channels[0] = statusOnly(5);
    test.channels[1] = frame(9, 9, 0);
    test.channels[3] = frame(16, 17);
    test.rgbStatus = -2;
    test.report = std::string("Start=255\nchan 0 gray rc=5") + kNone + "chan 1 gray rc=0 buf=PTR\nchan 2 gray rc=0" +
                  kNone + "chan 3 gray rc=1 buf=PTR\n  dev w=16 h=17\n  RGB24 rc=-2\n  saved gray=16x17 rgb\ndone\n";
    test.throughBinary = true;
    table.push_back(test);

    // Zero is the RGB24 call's only failure; then neither file is touched.
    struct RgbStatus {
        std::int32_t status;
        bool saved;
        bool throughBinary;
    };
    const RgbStatus rgbStatuses[] = {
        {0, false, true}, {-1, true, false}, {INT_MIN, true, true}, {INT_MAX, true, false}};
    for (const RgbStatus& rgb : rgbStatuses) {
        test = AnswerCase{};
        test.name = "RGB24 status " + std::to_string(rgb.status);
        test.channels[0] = frame(9, 4);
        test.rgbStatus = rgb.status;
        test.report = "Start=1\nchan 0 gray rc=1 buf=PTR\n  dev w=9 h=4\n  RGB24 rc=" + std::to_string(rgb.status) +
                      "\n" + (rgb.saved ? "  saved gray=9x4 rgb\n" : "") + "done\n";
        test.throughBinary = rgb.throughBinary;
        table.push_back(test);
    }

    // Only the low byte of Start's result is printed, as an unsigned number.
    struct StartResult {
        int result;
        const char* printed;
        bool throughBinary;
    };
    // Low byte, unsigned: 256 gives 0, -1 gives 255, INT_MIN gives 0, and 0x12345678 gives 0x78,
    // which is 120.
    const StartResult startResults[] = {{0, "0", false},      {1, "1", false},           {255, "255", false},
                                        {256, "0", true},     {0x1FF, "255", false},     {-1, "255", true},
                                        {INT_MIN, "0", true}, {0x12345678, "120", false}};
    for (const StartResult& start : startResults) {
        test = AnswerCase{};
        test.name = "Start result " + std::to_string(start.result);
        test.startResult = start.result;
        test.channels[0] = frame(2, 3);
        test.report = std::string("Start=") + start.printed +
                      "\nchan 0 gray rc=1 buf=PTR\n  dev w=2 h=3\n  RGB24 rc=1\n  saved gray=2x3 rgb\ndone\n";
        test.throughBinary = start.throughBinary;
        table.push_back(test);
    }
    return table;
}

// The channel named by a "chan C ..." line.
int channelOf(const std::string& line)
{
    // Parses the number after "chan ": "chan 3 gray rc=1" gives 3.
    return static_cast<int>(std::strtol(line.c_str() + 5, nullptr, 10));
}

}  // namespace

const std::vector<AnswerCase>& answerCases()
{
    // A function-local static, so the table is built on the first call and shared after that.
    static const std::vector<AnswerCase> table = makeCases();
    return table;
}

bool savedFrame(const std::string& report, int& channel, std::size_t& pixels)
{
    for (const std::string& line : textLines(report)) {
        if (line.rfind("chan ", 0) == 0) {
            // The channel stays the last one named before the saved line.
            channel = channelOf(line);
        }
        if (line.rfind("  saved gray=", 0) == 0) {
            char* end = nullptr;
            // "  saved gray=16x17 rgb": width 16 stops at 'x', end+1 reads 17, so pixels is 272.
            const unsigned long width = std::strtoul(line.c_str() + 13, &end, 10);
            const unsigned long height = std::strtoul(end + 1, nullptr, 10);
            pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
            return true;
        }
    }
    // There is no saved line; channel may still have been set by a chan line.
    return false;
}

std::vector<std::string> reportedQueries(const std::string& report)
{
    std::vector<std::string> queries;
    // Stays -1 if an RGB24 line comes before any chan line.
    int channel = -1;
    std::size_t pixels = 0;
    for (const std::string& line : textLines(report)) {
        if (line.rfind("chan ", 0) == 0) {
            channel = channelOf(line);
            queries.push_back("gray " + std::to_string(channel));
        } else if (line.rfind("  dev w=", 0) == 0) {
            char* end = nullptr;
            const long width = std::strtol(line.c_str() + 8, &end, 10);
            // end is left at " h=", so end+3 reads the height: "  dev w=6 h=2" gives 6 and 2.
            const long height = std::strtol(end + 3, nullptr, 10);
            // A side that is not positive gives 0 pixels, so the RGB24 query's size is 0 and no
            // negative product reaches size_t.
            pixels = width > 0 && height > 0 ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height) : 0;
        } else if (line.rfind("  RGB24 rc=", 0) == 0) {
            // Bytes are three per pixel of the last dev line: a 6x2 frame gives size=36.
            queries.push_back("rgb " + std::to_string(channel) + " size=" + std::to_string(pixels * 3));
        }
    }
    return queries;
}
