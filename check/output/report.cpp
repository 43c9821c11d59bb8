#include "check/output/report.h"

#include "check/output/document.h"
#include "check/output/page.h"
#include "common/ending.h"
#include "common/report.h"
#include "common/shown_text.h"

namespace {

// Written out at once, so that a file or pipe holds every line made when a signal ends the check.
void writeLine(std::FILE* out, const std::string& text)
{
    std::fprintf(out, "%s\n", shownText(text).c_str());
    flushReportNoting(out);
}

// One check's line: "OK   subject: reason", with what to try under a FAIL and the notes under it.
void printCheck(const Judged& check, void* context)
{
    auto* out = static_cast<std::FILE*>(context);
    std::string word = levelName(check.level);
    word.resize(4, ' ');
    writeLine(out, word + " " + check.subject + ": " + check.text);
    if (!check.hint.empty()) {
        writeLine(out, "     try: " + check.hint);
    }
    for (const std::string& note : check.notes) {
        writeLine(out, "     " + note);
    }
}

void printComparison(std::FILE* out, const Comparison& comparison)
{
    writeLine(out, "compare: with " + comparison.file + ", " + comparedMadeText(comparison));
    for (const RowIs is : {RowIs::Differs, RowIs::Ended}) {
        for (const ComparedRow& row : comparison.rows) {
            if (row.is == is) {
                writeLine(out, std::string(is == RowIs::Differs ? "differs: " : "as it ended: ") + row.subject +
                                   ": there " + row.there + ", here " + row.here);
            }
        }
    }
    writeLine(out, sameText(comparison));
}

}  // namespace

int reportCheck(std::FILE* out, CheckRecord& record, AwaitAnswer await, void* source, const ReportAsked& asked,
                Report* said)
{
    Report report;
    JudgeAsked judging{await, source, asked.watch, asked.json ? nullptr : printCheck, out};
    report.judgement = judgeCheck(record, judging);
    Judgement& judgement = report.judgement;
    report.compared = asked.other != nullptr;
    if (report.compared) {
        report.comparison = compareReports(*asked.other, judgement);
    }
    // A watch that never began (no frame taken, or the SDK failed before) is none.
    const WatchState* watched = judgement.watched ? asked.watch : nullptr;
    if (!asked.json) {
        if (report.compared) {
            printComparison(out, report.comparison);
        }
        writeLine(out, totalText(judgement.checks));
        writeLine(out, "verdict: " + judgement.verdict.text +
                           (judgement.verdict.hint.empty() ? "" : "; try: " + judgement.verdict.hint));
    }
    std::string reason;
    if (!asked.pagePath.empty() && !writeCheckPage(asked.pagePath, report, record, watched, reason)) {
        std::fprintf(asked.err, "ircapture-check: cannot write the page %s: %s\n", shownText(asked.pagePath).c_str(),
                     reason.c_str());
        judgement.exitStatus = judgement.exitStatus == kCheckExitOk ? kCheckExitReportLost : judgement.exitStatus;
    }
    if (asked.json) {
        // Whole or not at all: an interrupt that comes while it is written waits for it, and only
        // one more cuts it.
        enterWholeWrite();
        printJsonReport(out, checkDocument(judgement, watched, report.compared ? &report.comparison : nullptr));
        leaveWholeWrite();
    }
    const int status = judgement.exitStatus;
    if (said != nullptr) {
        *said = std::move(report);
    }
    return status;
}
