// ircapture-check speaks for ircapture: the real ircapture and the real ircapture-check run side by
// side against the simulator set up the same way, for a table of SDK behaviours, and the check's
// verdict must name what ircapture did, read from ircapture's own report and files. All runs
// start together, so the table waits the pauses once.
#include "sdk/contract.h"
#include "test_support.h"
#include "tool_runs.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

struct Behaviour {
    const char* name;
    Settings settings;
};

// Forms the "low..high" text the check prints, e.g. "0..4" for the channel span.
std::string range(std::int32_t low, std::int32_t high)
{
    return std::to_string(low) + ".." + std::to_string(high);
}

// The verdict ircapture's own report and files call for: the start of the check's last line.
std::string verdictFor(const Outcome& run)
{
    const std::vector<std::string> lines = textLines(run.result.out);
    std::string channel;
    std::string dev;
    std::string rgb24;
    std::string saved;
    // Each match overwrites the last, so every field holds its final occurrence in the report.
    for (const std::string& line : lines) {
        if (line.rfind("chan ", 0) == 0) {
            // Takes the text between "chan " and the next space: "chan 2 gray rc=1" gives "2".
            channel = line.substr(5, line.find(' ', 5) - 5);
        } else if (line.rfind("  dev w=", 0) == 0) {
            dev = line.substr(8);  // "W h=H"
        } else if (line.rfind("  RGB24 rc=", 0) == 0) {
            rgb24 = line.substr(11);
        } else if (line.rfind("  saved gray=", 0) == 0) {
            saved = line.substr(13, line.find(' ', 13) - 13);
        }
    }
    // Both files must exist exactly when a saved line was printed. The EXPECT is nonfatal, so a
    // mismatch is reported and a verdict is still returned.
    const bool files = fs::exists(run.work / kGrayFile) && fs::exists(run.work / kRgbFile);
    EXPECT_EQ(files, !saved.empty()) << "the files and the saved line disagree";
    const std::string nothing = "verdict: ircapture would save nothing: ";
    if (!saved.empty()) {
        return "verdict: ircapture would save a " + saved + " frame from channel " + channel;
    }
    // No dev line means no channel answered with a frame.
    if (dev.empty()) {
        return nothing + "no channel " + range(kFirstChannel, kLastChannel) + " has a frame";
    }
    // "4 h=3" becomes "4x3": the text before the first space, then the text after "h=".
    const std::string size = dev.substr(0, dev.find(' ')) + "x" + dev.substr(dev.find("h=") + 2);
    // A dev line without an RGB24 line means the size was rejected before the RGB24 call.
    if (rgb24.empty()) {
        return nothing + "the first frame, on channel " + channel + ", is " + size + ", outside " +
               range(kMinSide, kMaxSide) + "; try: ";
    }
    return nothing + "the RGB24 call for channel " + channel + " fails (rc=" + rgb24 + "); try: ";
}

TEST(CheckAgreesWithTheTool, OnEveryBehaviourTheVerdictIsWhatIrcaptureDid)
{
    const std::vector<Behaviour> behaviours = {
        {"one camera", {}},
        {"frames on channels 1 and 3", {{"SIMCAM_CHANNELS", "1=10x8,3=20x20"}}},
        {"a status without a frame, then a frame", {{"SIMCAM_CHANNELS", "3=4x3"}, {"SIMCAM_GRAY_RC", "2=7"}}},
        {"a frame with status 0, then a frame", {{"SIMCAM_CHANNELS", "0=6x6,2=5x5"}, {"SIMCAM_GRAY_RC", "0=0"}}},
        {"width 1000 first, a good frame after it", {{"SIMCAM_CHANNELS", "0=1000x4,1=8x8"}}},
        {"height 0", {{"SIMCAM_CHANNELS", "2=7x0"}}},
        {"a negative width", {{"SIMCAM_CHANNELS", "4=-1x5"}}},
        {"the largest frame on the last channel", {{"SIMCAM_CHANNELS", "4=999x1"}}},
        {"RGB24 failing", {{"SIMCAM_RGB24_RC", "0"}}},
        {"RGB24 negative", {{"SIMCAM_RGB24_RC", "-3"}, {"SIMCAM_CHANNELS", "1=3x3"}}},
        {"Start 0", {{"SIMCAM_START_RC", "0x100"}}},
        {"no camera", {{"SIMCAM_CHANNELS", ""}}},
        {"no delegate call and width 1000", {{"SIMCAM_DELEGATE", "never"}, {"SIMCAM_CHANNELS", "1=1000x5"}}},
    };
    std::vector<ToolRun> runs;
    for (const Behaviour& behaviour : behaviours) {
        // Tool and check runs alternate, one pair per behaviour, which is why outcome 2i is the
        // tool and 2i+1 the check. runAll starts them all together.
        runs.push_back(ToolRun{std::string("tool ") + behaviour.name, fullSdk(), behaviour.settings});
        ToolRun check{std::string("check ") + behaviour.name, fullSdk(), behaviour.settings};
        check.program = IRCAPTURE_CHECK_PROGRAM;
        runs.push_back(check);
    }
    const std::vector<Outcome> outcomes = runAll(runs);
    for (std::size_t i = 0; i < behaviours.size(); ++i) {
        const Outcome& tool = outcomes[2 * i];
        const Outcome& check = outcomes[2 * i + 1];
        SCOPED_TRACE(std::string(behaviours[i].name) + "\nircapture:\n" + tool.result.out + tool.result.err +
                     "ircapture-check:\n" + check.result.out + check.result.err);
        // ircapture itself exits 0 in every behaviour listed.
        EXPECT_EQ(tool.result.status, 0);
        const std::vector<std::string> lines = textLines(check.result.out);
        ASSERT_FALSE(lines.empty());
        const std::string expected = verdictFor(tool);
        EXPECT_EQ(lines.back().rfind(expected, 0), 0U) << "expected the verdict to start with: " << expected;
        // The check must exit 0 only when it predicts a save and printed no FAIL line; otherwise
        // it must exit 2.
        const bool saves = expected.rfind("verdict: ircapture would save a ", 0) == 0;
        const bool anyFail = check.result.out.find("\nFAIL ") != std::string::npos;
        EXPECT_EQ(check.result.status, saves && !anyFail ? 0 : 2);
        recordFigure("ircapture-check verdicts compared with ircapture's run", 1);
    }
}

// The comparison above leans on reading ircapture's report: each outcome must read as its own.
TEST(CheckAgreesWithTheTool, EachOfIrcapturesOutcomesReadsAsItsOwnVerdict)
{
    struct Case {
        const char* report;
        bool files;
        const char* verdict;
    };
    // Hand-written reports, one per kind of verdict, so the reading is tested without running
    // either program.
    const Case cases[] = {
        {"Start=1\nchan 0 gray rc=1 buf=PTR\n  dev w=4 h=3\n  RGB24 rc=1\n  saved gray=4x3 rgb\ndone\n", true,
         "verdict: ircapture would save a 4x3 frame from channel 0"},
        {"Start=1\nchan 0 gray rc=0 buf=0\nchan 1 gray rc=1 buf=PTR\n  dev w=1000 h=3\ndone\n", false,
         "verdict: ircapture would save nothing: the first frame, on channel 1, is 1000x3, outside 1..999; try: "},
        {"Start=1\nchan 2 gray rc=1 buf=PTR\n  dev w=4 h=3\n  RGB24 rc=0\ndone\n", false,
         "verdict: ircapture would save nothing: the RGB24 call for channel 2 fails (rc=0); try: "},
        {"Start=1\nchan 4 gray rc=0 buf=0\ndone\n", false,
         "verdict: ircapture would save nothing: no channel 0..4 has a frame"},
    };
    for (const Case& test : cases) {
        Outcome outcome;
        outcome.work = makeScratchFolder("agreement-reading");
        outcome.result.out = test.report;
        if (test.files) {
            // Only whether the files exist matters to verdictFor, so one byte each is enough.
            writeBytes(outcome.work / kGrayFile, {1});
            writeBytes(outcome.work / kRgbFile, {1});
        }
        EXPECT_EQ(verdictFor(outcome), test.verdict) << test.report;
    }
    // A saved line without the files is caught too.
    Outcome lost;
    lost.work = makeScratchFolder("agreement-reading");
    lost.result.out = cases[0].report;
    // A saved line with no files trips the EXPECT inside verdictFor; EXPECT_NONFATAL_FAILURE
    // captures that failure and checks its message.
    EXPECT_NONFATAL_FAILURE(verdictFor(lost), "the files and the saved line disagree");
}

}  // namespace
