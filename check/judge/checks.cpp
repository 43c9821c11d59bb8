/*
 * Builds the pieces that every check shares: plain constructors for a check's line and its
 * figures, the one path by which a finished check enters the judgement and gets reported, and the
 * wait and failure handling for answers from the SDK's side. judged appends to j.judgement.checks
 * and calls the onJudged callback at once, so lines come out in the checks' order while later
 * answers are still awaited. lost relies on j.failureTold, which all checks share, so that only
 * the first unanswered check carries the FAIL.
 */
#include "check/judge/checks.h"

#include <utility>

Judged line(const std::string& subject, Level level, const std::string& text, const std::string& hint)
{
    Judged made;
    made.subject = subject;
    made.level = level;
    made.text = text;
    made.hint = hint;
    return made;
}

Figure said(const std::string& name, const std::string& text, bool opens, bool detail)
{
    Figure figure;
    figure.name = name;
    figure.text = text;
    figure.opens = opens;
    figure.detail = detail;
    return figure;
}

Figure measured(const std::string& name, const std::string& text, Likeness likeness, double value, double second,
                int count)
{
    Figure figure = said(name, text, false, true);
    figure.likeness = likeness;
    figure.count = count;
    figure.value[0] = value;
    figure.value[1] = second;
    return figure;
}

void judged(Judge& j, Judged check)
{
    // A hint is kept on a FAIL only; an OK, WARN or SKIP built with one loses it here, so callers
    // may pass a hint whatever the level.
    if (check.level != Level::Fail) {
        check.hint.clear();
    }
    j.judgement.checks.push_back(std::move(check));
    if (j.asked.onJudged != nullptr) {
        // The callback gets the element now stored in the vector, not the moved-from argument.
        j.asked.onJudged(j.judgement.checks.back(), j.asked.context);
    }
}

bool arrived(Judge& j, const bool& answered)
{
    // The loop has no body: each call to await adds the next answer to the record. Waiting stops
    // once the flag is set, once the record has ended, when there is no await, or when await
    // returns false. With no await the record counts as complete and only the flag is read.
    while (!answered && !j.record.ended && j.asked.await != nullptr && j.asked.await(j.record, j.asked.source)) {
    }
    return answered;
}

void lost(Judge& j, const std::string& subject)
{
    // Cut short by the user, not by the SDK.
    if (j.record.interrupted) {
        judged(j, line(subject, Level::Skip, "the check was interrupted"));
        return;
    }
    // A record that ended without a failure and without this answer is not one the link makes.
    const bool unexplained = j.record.failure == ProbeFailure::None;
    // When the record did fail, the first lost check's FAIL is the failure's own line under the
    // failure's subject, not this check's; every later one is a SKIP with failureReason.
    const std::string reason = unexplained ? "no answer came from the SDK's process" : failureReason(j.record);
    if (!j.failureTold) {
        j.failureTold = true;
        if (unexplained) {
            judged(j, line(subject, Level::Fail, reason, "run ircapture-check again, and report it if this stays"));
        } else {
            judged(j, line(failureSubject(j.record), Level::Fail, failureText(j.record),
                           failureWords(j.record.failure).hint));
        }
        return;
    }
    judged(j, line(subject, Level::Skip, reason));
}
