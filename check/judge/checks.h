// What the checks of every area share (judge.cpp drives them): the run being judged, each check's
// line as it is made, and the waits for the answers a check reads.
#pragma once

#include "check/judge/judge.h"
#include "check/judge/wording.h"
#include "platform/library.h"

#include <string>
#include <vector>

struct Judge {
    CheckRecord& record;
    JudgeAsked asked;
    Judgement judgement = {};
    std::vector<PlatformSearchFolder> folders = {};
    bool failureTold = false;  // the SDK side's failure has its FAIL line
};

// A check's line, told at once; what to try is kept for a FAIL only.
void judged(Judge& j, Judged check);
Judged line(const std::string& subject, Level level, const std::string& text, const std::string& hint = "");
// A figure as the lines say it, and one measured, compared within `likeness`.
Figure said(const std::string& name, const std::string& text, bool opens = false, bool detail = false);
Figure measured(const std::string& name, const std::string& text, Likeness likeness, double value, double second = 0,
                int count = 1);
// Whether the answer behind `answered` has come, waiting for it while the record may still grow.
bool arrived(Judge& j, const bool& answered);
// A check whose answer never came: the first gets the FAIL that names what went wrong, each one
// after it a SKIP with the reason.
void lost(Judge& j, const std::string& subject);

// The areas' checks, each making its lines.
void checkVersion(Judge& j, const std::string& subject);
void checkFolder(Judge& j, const std::string& subject);
void checkLoad(Judge& j, const std::string& subject, int library);
void checkLibraryFile(Judge& j, const std::string& subject, int library);
void checkHere(Judge& j, const std::string& subject);
void checkExport(Judge& j, const std::string& subject, int index);
void checkStart(Judge& j, const std::string& subject);
void checkDelegate(Judge& j, const std::string& subject);
void checkChannels(Judge& j);
void checkStop(Judge& j, const std::string& subject);
void checkWatch(Judge& j, const std::string& subject);
// The verdict and the exit status, from the record and the checks made.
void judgeVerdict(Judgement& judgement, const CheckRecord& record);
