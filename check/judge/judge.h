// The judgement of a run (judgement.h), made once from the record of the SDK's answers as they come.
//
// The checks are a table (judge.cpp): each names what it needs (nothing, a loaded library, a bound
// SDK, a started SDK) and is SKIPped with the reason when that is missing. A check whose answer
// never came, because the SDK's side failed first, is that failure's FAIL if it is the first such
// check, and a SKIP with the failure's reason otherwise. The checks of each area are in a file of
// their own: libraries.cpp, running.cpp, watch_checks.cpp; the verdict in verdict.cpp.
#pragma once

#include "check/check_side/watch.h"
#include "check/judge/judgement.h"
#include "check/shared/record.h"

// Gets the record's next answer; false once the record has ended.
using AwaitAnswer = bool (*)(CheckRecord& record, void* source);
// Told each check as soon as it is judged, so that its line can be written out before the next
// answer is awaited.
using OnJudged = void (*)(const Judged& check, void* context);

struct JudgeAsked {
    AwaitAnswer await = nullptr;  // none: the record is taken as it stands, complete
    void* source = nullptr;
    WatchState* watch = nullptr;  // with record.watchSeconds: the watch's samples as they come
    OnJudged onJudged = nullptr;
    void* context = nullptr;
};

Judgement judgeCheck(CheckRecord& record, const JudgeAsked& asked = {});
