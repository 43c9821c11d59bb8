// The simulator's misbehaviours that outlive a call, through the real tool: a camera that never
// calls the delegate, and one that goes on calling it after Stop while the process exits. The tool
// must run as always and the process end cleanly (under the sanitizer presets, without a report).
#include "test_support.h"
#include "tool_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(SimulatorRun, DelegateMisbehaviourLeavesTheRunAndTheExitClean)
{
    struct Case {
        ToolRun run;
        std::string noted;  // a log line that shows the misbehaviour was switched on
    };
    // The tool exits right after Stop: the calls after Stop are abandoned with the process, perhaps
    // in the middle of one, before any is logged.
    const std::vector<Case> cases = {
        {{"calls after Stop, fast", fullSdk(), {{"SIMCAM_DELEGATE", "after-stop"}, {"SIMCAM_FPS", "1000"}}}, ""},
        {{"calls after Stop", fullSdk(), {{"SIMCAM_DELEGATE", "after-stop"}}}, ""},
        {{"never called", fullSdk(), {{"SIMCAM_DELEGATE", "never"}}}, "delegate never called"},
    };
    const std::vector<Outcome> outcomes = runAll(runsOf(cases));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].run.name);
        const Outcome& outcome = outcomes[i];
        EXPECT_EQ(outcome.result.status, 0);
        EXPECT_EQ(
            withoutPointers(outcome.result.out),
            "Start=1\nchan 0 gray rc=1 buf=PTR\n  dev w=160 h=120\n  RGB24 rc=1\n  saved gray=160x120 rgb\ndone\n");
        EXPECT_EQ(outcome.result.err, "");
        EXPECT_EQ(outcome.log.find("BREACH"), std::string::npos) << outcome.log;
        const std::vector<std::string> lines = textLines(outcome.log);
        if (!cases[i].noted.empty()) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), cases[i].noted), lines.end()) << outcome.log;
        }
    }
}

}  // namespace
