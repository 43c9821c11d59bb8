// The capture run driven in-process against the fake SDK: console report, files, exit status and
// the calls made, for each kind of SDK answer, without the real pause.
#include "answer_table.h"
#include "common/report.h"
#include "fake_sdk.h"
#include "test_support.h"
#include "tool/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Runs in a scratch folder of its own, which the run writes into as its current directory.
class CaptureRun : public ::testing::Test {
  protected:
    void SetUp() override
    {
        home_ = fs::current_path();
        work_ = makeScratchFolder("run");
        streams_ = makeScratchFolder("streams");
        fs::current_path(work_);
    }

    void TearDown() override
    {
        fs::current_path(home_);
        fs::remove_all(work_);
        fs::remove_all(streams_);
    }

    // Runs the capture against the fake set up as `setup`; gives the exit status.
    int run(const FakeSdkSetup& setup, void* (*allocate)(std::size_t) = std::malloc)
    {
        fakeSdkReset(setup);
        std::FILE* out = std::fopen((streams_ / "out.txt").string().c_str(), "w");
        std::FILE* err = std::fopen((streams_ / "err.txt").string().c_str(), "w");
        const CaptureContext context{out, err, fakeWait, allocate};
        const int status = runCapture(fakeSdkApi(), context);
        std::fclose(out);
        std::fclose(err);
        out_ = joinLines(readText(streams_ / "out.txt"));
        err_ = joinLines(readText(streams_ / "err.txt"));
        return status;
    }

    static std::string joinLines(const std::string& text)
    {
        std::string joined;
        for (const std::string& line : textLines(text)) {
            joined += line + "\n";
        }
        return joined;
    }

    fs::path home_;
    fs::path work_;
    fs::path streams_;
    std::string out_;
    std::string err_;
};

FakeSdkSetup frameOn(int channel, std::int32_t width, std::int32_t height)
{
    FakeSdkSetup setup;
    setup.channels[channel] = ChannelSetup{1, true, width, height};
    return setup;
}

// The expected report with "@N" standing for the pointer handed out on channel N, and each
// "buf=PTR" for the pointer of the channel its line names.
std::string withPointers(std::string text)
{
    char pointers[kChannelCount][17];
    for (int channel = 0; channel < kChannelCount; ++channel) {
        formatPointer(fakeGrayPixels(channel), pointers[channel]);
        const std::string mark = "@" + std::to_string(channel);
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
            text.replace(at, mark.size(), pointers[channel]);
        }
    }
    std::string lines;
    for (std::string line : textLines(text)) {
        const std::size_t at = line.find("buf=PTR");
        if (line.rfind("chan ", 0) == 0 && at != std::string::npos) {
            line.replace(at + 4, 3, pointers[std::strtol(line.c_str() + 5, nullptr, 10)]);
        }
        lines += line + "\n";
    }
    return lines;
}

std::vector<std::uint8_t> grayOf(int channel, std::size_t pixels)
{
    const std::uint8_t* gray = fakeGrayPixels(channel);
    return std::vector<std::uint8_t>(gray, gray + pixels);
}

void* failAllocation(std::size_t /*bytes*/)
{
    return nullptr;
}

const std::vector<std::string> kStart = {"SetNewIRFrameDelegate onIR", "Start", "wait 3000"};

std::vector<std::string> calls(std::vector<std::string> scan)
{
    std::vector<std::string> all = kStart;
    all.insert(all.end(), scan.begin(), scan.end());
    all.emplace_back("Stop");
    return all;
}

FakeSdkSetup setupOf(const AnswerCase& test)
{
    FakeSdkSetup setup;
    setup.startResult = test.startResult;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        setup.channels[channel] = test.channels[channel];
    }
    setup.rgbStatus = test.rgbStatus;
    return setup;
}

// The fake's record of the queries the report shows; it notes the RGB24 call's mode too.
std::vector<std::string> fakeCallsOf(const std::string& report)
{
    std::vector<std::string> scan = reportedQueries(report);
    for (std::string& query : scan) {
        if (query.rfind("rgb ", 0) == 0) {
            query += " mode=1";
        }
    }
    return calls(scan);
}

// Every answer of the shared table, in a folder that holds an earlier run's files: a longer gray
// file than most frames (a save that does not truncate shows) and a shorter RGB24 one.
TEST_F(CaptureRun, ReportsFilesStatusAndCallsForEachAnswer)
{
    const std::vector<std::uint8_t> earlierGray(50000, 0xAA);
    const std::vector<std::uint8_t> earlierRgb(5, 0xBB);
    for (const AnswerCase& test : answerCases()) {
        SCOPED_TRACE(test.name);
        for (const std::string& stale : folderEntries(work_)) {
            fs::remove(work_ / stale);
        }
        writeBytes(work_ / kGrayFile, earlierGray);
        writeBytes(work_ / kRgbFile, earlierRgb);
        EXPECT_EQ(run(setupOf(test)), kExitOk);
        EXPECT_EQ(out_, withPointers(test.report));
        EXPECT_EQ(err_, "");
        EXPECT_EQ(fakeSdkCalls(), fakeCallsOf(test.report));
        EXPECT_EQ(folderEntries(work_), (std::vector<std::string>{"official_gray3.bin", "official_rgb3.bin"}));
        int channel = -1;
        std::size_t pixels = 0;
        if (savedFrame(test.report, channel, pixels)) {
            EXPECT_TRUE(sameBytes(readBytes(work_ / kGrayFile), grayOf(channel, pixels)));
            EXPECT_TRUE(sameBytes(readBytes(work_ / kRgbFile), fakeRgbImage(pixels * 3)));
        } else {
            EXPECT_TRUE(sameBytes(readBytes(work_ / kGrayFile), earlierGray));
            EXPECT_TRUE(sameBytes(readBytes(work_ / kRgbFile), earlierRgb));
        }
    }
    recordFigure("SDK answers, in-process", answerCases().size());
}

// An output name taken by a folder makes that file fail; the other is still written, the earlier
// file is kept, nothing temporary stays, and the run still stops the SDK and says "done".
TEST_F(CaptureRun, FileThatCannotBeWrittenIsReportedAndKeepsTheOtherFile)
{
    recordFigure("file faults injected", 2);
    for (const bool grayBlocked : {true, false}) {
        const char* blocked = grayBlocked ? kGrayFile : kRgbFile;
        const char* other = grayBlocked ? kRgbFile : kGrayFile;
        SCOPED_TRACE(blocked);
        for (const std::string& stale : folderEntries(work_)) {
            fs::remove_all(work_ / stale);
        }
        fs::create_directory(work_ / blocked);
        writeBytes(work_ / blocked / "inside", {1, 2, 3});
        EXPECT_EQ(run(frameOn(0, 6, 4)), kExitSaveFailed);
        EXPECT_EQ(out_, withPointers("Start=1\nchan 0 gray rc=1 buf=@0\n  dev w=6 h=4\n  RGB24 rc=1\ndone\n"));
        EXPECT_EQ(err_.rfind(std::string("ircapture: cannot save ") + blocked + ": ", 0), 0U) << err_;
        EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), 1);
        EXPECT_EQ(fakeSdkCalls(), calls({"gray 0", "rgb 0 size=72 mode=1"}));
        EXPECT_TRUE(fs::is_directory(work_ / blocked));
        EXPECT_EQ(readBytes(work_ / blocked / "inside"), (std::vector<std::uint8_t>{1, 2, 3}));
        EXPECT_TRUE(sameBytes(readBytes(work_ / other), grayBlocked ? fakeRgbImage(72) : grayOf(0, 24)));
        EXPECT_EQ(folderEntries(work_).size(), 2U);
    }
}

TEST_F(CaptureRun, BufferThatCannotBeAllocatedTouchesNoFile)
{
    writeBytes(work_ / kGrayFile, {9, 9, 9});
    EXPECT_EQ(run(frameOn(0, 999, 999), failAllocation), kExitSaveFailed);
    EXPECT_EQ(out_, withPointers("Start=1\nchan 0 gray rc=1 buf=@0\n  dev w=999 h=999\ndone\n"));
    EXPECT_EQ(err_, "ircapture: cannot allocate 2994003 bytes for the RGB24 image\n");
    EXPECT_EQ(fakeSdkCalls(), calls({"gray 0"}));
    EXPECT_EQ(folderEntries(work_), std::vector<std::string>{"official_gray3.bin"});
    EXPECT_EQ(readBytes(work_ / kGrayFile), (std::vector<std::uint8_t>{9, 9, 9}));
}

TEST(FormatPointer, SixteenLowercaseDigitsWithoutPrefix)
{
    const std::pair<std::uintptr_t, const char*> cases[] = {
        {0, "0000000000000000"},
        {1, "0000000000000001"},
        {0xDEADBEEFu, "00000000deadbeef"},
        {static_cast<std::uintptr_t>(0xFEDCBA9876543210ULL), "fedcba9876543210"},
        {static_cast<std::uintptr_t>(~0ULL), "ffffffffffffffff"},
    };
    for (const auto& test : cases) {
        char text[17];
        // Any address will do: the pointer is only printed, never followed.
        formatPointer(reinterpret_cast<const void*>(test.first), text);  // NOLINT(performance-no-int-to-ptr)
        EXPECT_STREQ(text, test.second);
    }
}

}  // namespace
