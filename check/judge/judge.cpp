#include "check/judge/checks.h"

#include "common/ending.h"
#include "common/report.h"

#include <cstring>
#include <ctime>
#include <utility>

namespace {

enum class Need {
    Nothing,
    Library,  // the library `index` of kLibraries, loaded
    Bound,    // every entry point bound, as ircapture binds them
    Started,  // Start called
};

enum class Area { Version, Folder, Load, LibraryFile, Here, Export, Start, Delegate, Channels, Watch, Stop };

struct Check {
    std::string subject;  // as its lines, and its SKIP line, name it
    Need need;
    int library;  // the library it needs, where it needs one (an index of kLibraries)
    int index;    // the library or export it is about
    Area area;
};

// Every check, in the order of its lines.
std::vector<Check> checkTable(bool watch)
{
    std::vector<Check> table;
    table.push_back({"version", Need::Nothing, 0, 0, Area::Version});
    table.push_back({"sdk folder", Need::Nothing, 0, 0, Area::Folder});
    for (int i = 0; i < kLibraryCount; ++i) {
        table.push_back({std::string("load ") + kLibraries[i], Need::Nothing, i, i, Area::Load});
        table.push_back({std::string("version ") + kLibraries[i], Need::Library, i, i, Area::LibraryFile});
    }
    table.push_back({"current folder", Need::Nothing, 0, 0, Area::Here});
    for (int i = 0; i < kExportCount; ++i) {
        const int library = std::strcmp(kSdkExports[i].library, kThermalLibrary) == 0 ? 0 : 1;
        table.push_back({std::string("export ") + kSdkExports[i].name, Need::Library, library, i, Area::Export});
    }
    table.push_back({"start", Need::Bound, 0, 0, Area::Start});
    table.push_back({"delegate", Need::Started, 0, 0, Area::Delegate});
    table.push_back({"channels", Need::Started, 0, 0, Area::Channels});
    if (watch) {
        table.push_back({"watch", Need::Started, 0, 0, Area::Watch});
    }
    table.push_back({"stop", Need::Started, 0, 0, Area::Stop});
    return table;
}

void make(Judge& j, const Check& check)
{
    switch (check.area) {
    case Area::Version:
        return checkVersion(j, check.subject);
    case Area::Folder:
        return checkFolder(j, check.subject);
    case Area::Load:
        return checkLoad(j, check.subject, check.index);
    case Area::LibraryFile:
        return checkLibraryFile(j, check.subject, check.index);
    case Area::Here:
        return checkHere(j, check.subject);
    case Area::Export:
        return checkExport(j, check.subject, check.index);
    case Area::Start:
        return checkStart(j, check.subject);
    case Area::Delegate:
        return checkDelegate(j, check.subject);
    case Area::Channels:
        return checkChannels(j);
    case Area::Watch:
        return checkWatch(j, check.subject);
    case Area::Stop:
        return checkStop(j, check.subject);
    }
}

// Whether a check's need is known: false when the answer it rests on never came. `missing` is then
// empty when the need is met, else why not.
bool needKnown(Judge& j, const Check& check, std::string& missing)
{
    const CheckRecord& record = j.record;
    switch (check.need) {
    case Need::Nothing:
        return true;
    case Need::Library:
        if (!arrived(j, record.loads[check.library].answered)) {
            return false;
        }
        if (!record.loads[check.library].loaded) {
            missing = std::string(kLibraries[check.library]) + " is not loaded";
        }
        return true;
    case Need::Bound:
    case Need::Started:
        if (!arrived(j, record.boundAnswered)) {
            return false;
        }
        if (!record.bound) {
            missing = "the SDK is not bound";
            return true;
        }
        return check.need == Need::Bound || arrived(j, record.startAnswered);
    }
    return true;
}

// "2026-12-14T01:02:03Z"; empty for a time the system cannot tell.
std::string utcText(std::time_t seconds)
{
    const std::tm* utc = std::gmtime(&seconds);
    char text[32];
    if (utc == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc) == 0) {
        return "";
    }
    return text;
}

// How many of each kind of answer had come, for a failure's account.
std::string arrivedText(const CheckRecord& record)
{
    const auto count = [](const bool* answered, int size) {
        int got = 0;
        for (int i = 0; i < size; ++i) {
            got += answered[i] ? 1 : 0;
        }
        return std::to_string(got) + " of " + std::to_string(size);
    };
    bool loads[kLibraryCount];
    for (int i = 0; i < kLibraryCount; ++i) {
        loads[i] = record.loads[i].answered;
    }
    bool channels[kChannelCount];
    for (int i = 0; i < kChannelCount; ++i) {
        channels[i] = record.channels[i].grayAnswered;
    }
    const auto yesNo = [](bool answered, bool value, const char* yes, const char* no) {
        return answered ? std::string(value ? yes : no) : std::string("did not arrive");
    };
    return "libraries: " + count(loads, kLibraryCount) +
           "; entry points: " + count(record.exportAnswered, kExportCount) +
           "; bound: " + yesNo(record.boundAnswered, record.bound, "yes", "no") +
           "; Start: " + (record.startAnswered ? std::to_string(record.startStatus) : "did not arrive") +
           "; the delegate's calls: " +
           (record.delegateAnswered ? std::to_string(record.delegateCalls) : "did not arrive") +
           "; channels: " + count(channels, kChannelCount) +
           "; the frame asked again: " + yesNo(record.againAnswered, record.againAsked, "yes", "not asked") +
           "; Stop: " + yesNo(record.stopAnswered, true, "answered", "") +
           "; pictures: " + (grayPixelsWhole(record) ? "arrived" : "did not arrive");
}

JudgedFailure failureOf(const CheckRecord& record)
{
    JudgedFailure failure;
    if (record.failure == ProbeFailure::None) {
        return failure;
    }
    failure.kind = failureWords(record.failure).kind;
    failure.step = probeStepName(record.failedStep);
    failure.index = record.failedIndex;
    failure.how = record.how;
    failure.limitMs = record.limitMs;
    failure.text = failureText(record);
    failure.reason = failureReason(record);
    failure.arrived = arrivedText(record);
    return failure;
}

}  // namespace

Judgement judgeCheck(CheckRecord& record, const JudgeAsked& asked)
{
    Judge j{record, asked};
    if (record.watchSeconds == 0) {
        j.asked.watch = nullptr;
    }
    j.folders = platformLibrarySearchFolders(kSdkFolder);
    if (asked.await == nullptr) {
        record.ended = true;
    }
    j.judgement.program = programText();
    j.judgement.system = systemText();
    for (const Check& check : checkTable(j.asked.watch != nullptr)) {
        std::string missing;
        const WatchState* watch = j.asked.watch;
        if (watch != nullptr && watch->ended == WatchEnd::Interrupted && check.area == Area::Stop) {
            judged(j, line(check.subject, Level::Skip, "the watch was interrupted"));
            continue;
        }
        // Nothing after the failure can be learnt: each check that needs the SDK says why.
        if ((check.need != Need::Nothing && j.failureTold) || !needKnown(j, check, missing)) {
            lost(j, check.subject);
        } else if (!missing.empty()) {
            judged(j, line(check.subject, Level::Skip, missing));
        } else {
            make(j, check);
        }
    }
    Judgement& judgement = j.judgement;
    judgement.interrupted =
        record.interrupted || (j.asked.watch != nullptr && j.asked.watch->ended == WatchEnd::Interrupted);
    judgement.watched = j.asked.watch != nullptr && record.againAsked && watchBegan(*j.asked.watch);
    judgement.failure = failureOf(record);
    judgeVerdict(judgement, record);
    // An interrupt held for the report (once the watch has begun) ends the check once it is out:
    // the document and the page give that status.
    if (heldInterrupt() != 0) {
        judgement.exitStatus = heldInterrupt();
    }
    judgement.madeAt = utcText(std::time(nullptr));
    return judgement;
}
