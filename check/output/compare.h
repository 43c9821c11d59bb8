// ircapture-check --compare REPORT.json: what this machine's check found, beside what another
// check's --json document says (made on the machine where the camera works, say). The other
// document is read into a judgement (output/document.h), the form this run's own has, and the two
// are compared figure by figure: each row shows what each report says, in its own words.
//
// The other document is input from outside, read by document.h's readOtherReport before the SDK is
// loaded; a field it lacks reads "not in that report", its strings are cut to a line and shown as
// every outside text is.
#pragma once

#include "check/judge/judgement.h"
#include "check/output/document.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How a row compares: the same (within its tolerance), different, or told apart only by how a run
// ended (the user's interrupt, a watch stopped early), which is no difference of the machines.
enum class RowIs { Same, Differs, Ended };

// One thing compared: `there` as the other report has it, `here` as this run found it.
struct ComparedRow {
    std::string group;    // what the "same" summary names when nothing in it differs ("system", "channel 2")
    std::string subject;  // "ThermalSDK.dll folder", "delegate rate"
    std::string there;
    std::string here;
    RowIs is = RowIs::Same;
};

struct Comparison {
    std::string file;               // the other report, as given
    Judgement there;                // its program, system and time, as it says them
    std::vector<ComparedRow> rows;  // in the order of the checks
};

// Compares the other report's judgement with this run's.
Comparison compareReports(const OtherReport& other, const Judgement& here);

// The groups in which nothing differs, in order, neighbouring channels joined: "system, exports,
// Start, channels 1..4, verdict". Empty when every group differs somewhere.
std::string sameGroups(const Comparison& comparison);

// Where the other report came from, for the report and the page: "made 2026-12-13T10:02:03Z by
// ircapture-check 1.0.0 on Windows 10.0.19045, x64", leaving out what it does not say.
std::string comparedMadeText(const Comparison& comparison);

// The summary's line: "same: " and the groups, or "same: nothing".
std::string sameText(const Comparison& comparison);
