// ircapture-check --compare through the real program against the simulator: a report made with
// --json where the camera runs at 25 frames a second, compared where it runs at 9 and the SDK lies in
// another folder. The lines come after the checks and before the total, the document has them as
// `compared`, and a difference changes no status.
#include "test_support.h"
#include "tool_runs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kCheckProgram = IRCAPTURE_CHECK_PROGRAM;

ToolRun checkRun(const std::string& name, const std::vector<std::pair<std::string, std::string>>& settings,
                 const std::vector<std::string>& arguments)
{
    ToolRun run{name, fullSdk(), settings};
    run.program = kCheckProgram;
    run.arguments = arguments;
    return run;
}

TEST(CheckCompareRun, TheLinesAndTheDocumentNameWhatDiffersFromTheOtherMachine)
{
    const Outcome good = runAll({checkRun("where it works", {}, {"--json"})})[0];
    ASSERT_EQ(good.result.status, 0) << good.result.err;
    const nlohmann::json goodDocument = nlohmann::json::parse(good.result.out, nullptr, false);
    ASSERT_FALSE(goodDocument.is_discarded());
    const std::string madeAt = goodDocument["madeAt"];
    EXPECT_EQ(madeAt.size(), std::string("2026-12-14T01:02:03Z").size());

    const std::vector<std::pair<std::string, std::string>> slow = {{"SIMCAM_FPS", "9"}};
    const std::vector<Outcome> outcomes =
        runAll({checkRun("text", slow, {"--compare", "good.json"}),
                checkRun("json", slow, {"--compare", "good.json", "--json"})},
               [&good](const ToolRun&, const fs::path& work) { std::ofstream(work / "good.json") << good.result.out; });

    const ChildResult& text = outcomes[0].result;
    SCOPED_TRACE(text.out + text.err);
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.err, "");
    // From the line after stop's to the total's: what is compared with what, each difference, the rest.
    const std::vector<std::string> lines = textLines(text.out);
    std::vector<std::string> compared;
    bool after = false;
    for (const std::string& line : lines) {
        if (line.rfind("total: ", 0) == 0) {
            break;
        }
        if (after) {
            compared.push_back(line);
        }
        after = after || line.rfind("OK   stop: ", 0) == 0;
    }
    ASSERT_EQ(compared.size(), 5U);
    EXPECT_EQ(compared[0].rfind("compare: with good.json, made " + madeAt + " by ircapture-check ", 0), 0U);
    const auto named = [&](std::size_t at, const std::string& start) {
        EXPECT_EQ(compared[at].rfind(start, 0), 0U) << compared[at];
    };
    named(1, "differs: ThermalSDK.dll folder: there ");
    named(2, "differs: CoreSDKLib.dll folder: there ");
    named(3, "differs: delegate rate: there 2");
    EXPECT_NE(compared[3].find(" frames a second, here 9"), std::string::npos) << compared[3];
    EXPECT_EQ(compared[4], "same: system, program, exports, Start, first frame, frame asked again, channels 0..4, "
                           "Stop, failure, verdict");

    const nlohmann::json document = nlohmann::json::parse(outcomes[1].result.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << outcomes[1].result.out;
    EXPECT_EQ(document["exitStatus"], 0);
    const nlohmann::json& against = document["compared"];
    EXPECT_EQ(against["file"], "good.json");
    EXPECT_EQ(against["madeAt"], madeAt);
    std::vector<std::string> subjects;
    for (const nlohmann::json& difference : against["differences"]) {
        subjects.push_back(difference["subject"]);
        EXPECT_TRUE(difference["there"].is_string() && difference["here"].is_string()) << difference.dump();
    }
    EXPECT_EQ(subjects, (std::vector<std::string>{"ThermalSDK.dll folder", "CoreSDKLib.dll folder", "delegate rate"}));
}

}  // namespace
