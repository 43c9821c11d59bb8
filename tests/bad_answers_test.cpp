// The shared table of SDK answers (answer_table.h), for the rows that only a real process shows
// fully: each goes through the real binary, the real loader and the simulator's calling convention,
// into a folder that holds an earlier run's files. All runs start together, so the table costs one
// 3-second pause.
#include "answer_table.h"
#include "test_support.h"
#include "tool_runs.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// The simulator's settings that give the case's answers, on the test pattern whose every byte is
// known. A channel with a camera answers status 1 and one without answers 0 unless told otherwise.
std::vector<std::pair<std::string, std::string>> simulatorSettings(const AnswerCase& test)
{
    std::string cameras;
    std::string statuses;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const ChannelSetup& answer = test.channels[channel];
        const std::string prefix = std::to_string(channel) + "=";
        if (answer.frame) {
            cameras += (cameras.empty() ? "" : ",") + prefix + std::to_string(answer.width) + "x" +
                       std::to_string(answer.height);
        }
        if (answer.status != (answer.frame ? 1 : 0)) {
            statuses += (statuses.empty() ? "" : ",") + prefix + std::to_string(answer.status);
        }
    }
    return {{"SIMCAM_SCENE", "ramp"},
            {"SIMCAM_CHANNELS", cameras},
            {"SIMCAM_GRAY_RC", statuses},
            {"SIMCAM_START_RC", std::to_string(test.startResult)},
            {"SIMCAM_RGB24_RC", std::to_string(test.rgbStatus)}};
}

// The simulator's log names its two image calls without their arguments (it checks those itself).
std::vector<std::string> loggedCallsOf(const std::string& report)
{
    std::vector<std::string> queries;
    for (const std::string& query : reportedQueries(report)) {
        queries.emplace_back(query.rfind("gray ", 0) == 0 ? "MAG_GetOutputBMPdata" : "MAG_GetOutputBMPdataRGB24");
    }
    return boundCalls(queries);
}

TEST(BadAnswers, EachIsReportedAndNothingIsLost)
{
    std::vector<AnswerCase> table;
    std::vector<ToolRun> runs;
    for (const AnswerCase& test : answerCases()) {
        if (test.throughBinary) {
            table.push_back(test);
            runs.push_back(ToolRun{test.name, fullSdk(), simulatorSettings(test)});
        }
    }
    // An earlier run's files: whatever is not saved now must stay exactly as it was.
    const std::vector<std::uint8_t> earlier = {0x0D, 0x0A, 0x1A, 0xFF};
    const std::vector<Outcome> outcomes = runAll(runs, [&earlier](const ToolRun&, const fs::path& work) {
        writeBytes(work / "official_gray3.bin", earlier);
        writeBytes(work / "official_rgb3.bin", earlier);
    });
    recordFigure("SDK answers through the real binary", table.size());

    for (std::size_t i = 0; i < table.size(); ++i) {
        const Outcome& outcome = outcomes[i];
        SCOPED_TRACE(table[i].name);
        EXPECT_EQ(outcome.result.status, 0);
        EXPECT_EQ(withoutPointers(outcome.result.out), table[i].report);
        EXPECT_EQ(outcome.result.err, "");
        EXPECT_EQ(loggedCalls(outcome.log), loggedCallsOf(table[i].report)) << outcome.log;
        EXPECT_EQ(folderEntries(outcome.work), (std::vector<std::string>{"official_gray3.bin", "official_rgb3.bin"}));
        int channel = -1;
        std::size_t pixels = 0;
        if (savedFrame(table[i].report, channel, pixels)) {
            EXPECT_TRUE(sameBytes(readBytes(outcome.work / "official_gray3.bin"), rampGray(pixels)));
            EXPECT_TRUE(sameBytes(readBytes(outcome.work / "official_rgb3.bin"), rampRgb(pixels)));
        } else {
            EXPECT_TRUE(sameBytes(readBytes(outcome.work / "official_gray3.bin"), earlier));
            EXPECT_TRUE(sameBytes(readBytes(outcome.work / "official_rgb3.bin"), earlier));
        }
    }
}

}  // namespace
