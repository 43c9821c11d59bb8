// ircapture-check's verdict: what ircapture would do on this machine, and the exit status, made from
// the record of the SDK's answers and the report's lines. What ircapture would do is decided by
// sdk/decision.h from the same answers, never here.
#pragma once

#include "check/check_side/wording.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int kCheckExitOk = 0;          // ircapture would save a frame, and no check failed
constexpr int kCheckExitNoSdk = 1;       // the SDK cannot be bound: ircapture would stop at once
constexpr int kCheckExitFailed = 2;      // the SDK runs, but a check failed or no frame would be saved
constexpr int kCheckExitReportLost = 3;  // as for 0, but the report could not be written
constexpr int kCheckExitUsage = 64;      // an argument it does not take (EX_USAGE): nothing was checked

// The verdict: what ircapture would do ("saves", "saves-nothing", "stops", "crashes", "hangs",
// "is-ended", or "not-examined" when the running SDK could not be examined), the frame it concerns
// (channel -1 where there is none), its text and what to try, and the exit status.
struct Verdict {
    const char* outcome = "saves";
    std::int32_t channel = -1;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string text;
    std::string hint;
    int status = 0;
};

// The verdict names ircapture's outcome as decideRun gives it from the record, or the first FAIL of
// the lines where the SDK is not bound or the outcome is a save; its "try:" is always the advice for
// the failure it names.
Verdict verdictOf(const CheckRecord& record, const std::vector<ReportLine>& lines);
