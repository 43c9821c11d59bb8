/*
 * Runs ircapture-check as a table of checks, run in order by runTable against one CheckState that
 * they all share. Each check prints one OK, WARN, FAIL or SKIP line through report, which counts
 * the lines in the CheckTally and keeps the first FAIL and its hint for the verdict. The SDK is
 * either loaded in this process or driven through an SdkChild. Each check either asks the child or
 * calls the SDK itself, and once the child fails, the first affected check gets a FAIL and the
 * ones after it a SKIP. Channel answers are fed to decideRun, which models what ircapture would
 * do. finishCheck then prints the total and a verdict and picks the exit status. askStart,
 * askDelegate, askChannel and askStop share the frame counter, so they must be called in that
 * order.
 */
#include "check.h"

#include "check/sdk_child.h"
#include "common/report.h"
#include "common/version.h"
#include "platform/child.h"
#include "platform/console.h"
#include "platform/library.h"
#include "sdk/library_file.h"
#include "tool/capture.h"

#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

// The four words a line can start with; each one raises its own tally counter, and only Fail
// records the first failure.
enum class Level { Ok, Warn, Fail, Skip };

// What to try, for each failure a verdict can name besides the first FAIL.
const char* const kNoFrameHint = "is the camera connected, powered and set up in the vendor's tools?";
// Used by the channel lines for an out-of-range frame and by the verdict for
// RunOutcome::SizeOutOfRange.
const char* const kSizeHint = "the SDK reports a size no camera has: check the camera's settings, or the SDK's version";
const char* const kRgb24Hint =
    "the camera may not support RGB24 output on this channel: check its settings in the vendor's tools";
// Used only in the verdict, when this check could not allocate the RGB24 buffer for the frame
// ircapture would take.
const char* const kNoMemoryHint = "close other programs and run ircapture-check again";

// "0..4", "1..999": a range of the contract as the lines print it.
std::string rangeText(std::int32_t low, std::int32_t high)
{
    // rangeText(1, 999) gives "1..999".
    return std::to_string(low) + ".." + std::to_string(high);
}

std::string sizeText(std::int32_t width, std::int32_t height)
{
    // sizeText(160, 120) gives "160x120".
    return std::to_string(width) + "x" + std::to_string(height);
}

// One check's line: "OK   subject: reason". The first FAIL is kept for the verdict, with its hint.
void report(const CheckContext& context, CheckTally& tally, Level level, const char* subject, const std::string& reason,
            const char* hint = "")
{
    // "OK  " is padded to four characters so that its lines line up with WARN, FAIL and SKIP.
    const char* word = "OK  ";
    switch (level) {
    case Level::Ok:
        ++tally.ok;
        break;
    case Level::Warn:
        word = "WARN";
        ++tally.warn;
        break;
    case Level::Skip:
        word = "SKIP";
        ++tally.skip;
        break;
    case Level::Fail:
        word = "FAIL";
        // Only the first FAIL is kept, cut short by snprintf if it overflows the tally's fixed
        // buffers; later FAILs are only counted.
        if (tally.fail == 0) {
            std::snprintf(tally.firstFailure, sizeof tally.firstFailure, "%s: %s", subject, reason.c_str());
            std::snprintf(tally.firstHint, sizeof tally.firstHint, "%s", hint);
        }
        ++tally.fail;
        break;
    }
    std::fprintf(context.out, "%s %s: %s\n", word, subject, reason.c_str());
    // Every FAIL that has a hint gets its "try" line, not just the first one.
    if (level == Level::Fail && hint[0] != '\0') {
        std::fprintf(context.out, "     try: %s\n", hint);
    }
}

// `name` inside `folder`, with the system's separator. On Windows the programs' narrow text is
// UTF-8 (their manifest says so), and so is every path here.
std::string joinPath(const std::string& folder, const std::string& name)
{
    // Both parts go through u8path, so UTF-8 names are not read in the narrow code page, and
    // u8string turns the result back into UTF-8.
    return (std::filesystem::u8path(folder) / std::filesystem::u8path(name)).u8string();
}

bool fileExists(const std::string& path)
{
    // A file counts as existing only if it can be opened for reading, so one that cannot be read
    // counts as absent.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

std::string pointerText(std::uint64_t pointer)
{
    char text[17];
    formatAddress(pointer, text);
    return text;
}

std::string loadErrorText(const SdkLoadError& error)
{
    // A code of 0 gives the loader's text alone; any other code gives "error N: text".
    if (error.code == 0) {
        return error.text;
    }
    return "error " + std::to_string(error.code) + ": " + error.text;
}

// The SDK's fixed folder, and which of the libraries it holds.
void checkSdkFolder(const CheckContext& context, CheckTally& tally, const std::vector<PlatformSearchFolder>& folders)
{
    // The folder counts as searched only when it equals a search folder's path exactly, as a
    // string.
    const std::string folder = kSdkFolder;
    bool searched = false;
    for (const PlatformSearchFolder& entry : folders) {
        searched = searched || entry.path == folder;
    }
    // A SKIP, not a WARN: a folder that is not searched cannot supply the libraries, so its
    // contents do not matter.
    if (!searched) {
        report(context, tally, Level::Skip, "sdk folder",
               folder + " is not a full path on this system, so it is not searched");
        return;
    }
    std::error_code missing;
    // With the error_code overload, a folder that cannot be examined is treated as missing instead
    // of throwing.
    if (!std::filesystem::is_directory(std::filesystem::u8path(folder), missing)) {
        report(context, tally, Level::Warn, "sdk folder",
               folder + " does not exist; the libraries can only come from the other folders searched");
        return;
    }
    const bool thermal = fileExists(joinPath(folder, kThermalLibrary));
    const bool core = fileExists(joinPath(folder, kCoreLibrary));
    // Only both libraries together is OK; one or none is a WARN, because the other search folders
    // may still hold them.
    if (thermal && core) {
        report(context, tally, Level::Ok, "sdk folder", folder + " holds " + kThermalLibrary + " and " + kCoreLibrary);
    } else if (thermal || core) {
        report(context, tally, Level::Warn, "sdk folder",
               folder + " holds " + (thermal ? kThermalLibrary : kCoreLibrary) + " but not " +
                   (thermal ? kCoreLibrary : kThermalLibrary));
    } else {
        report(context, tally, Level::Warn, "sdk folder",
               folder + " exists but holds neither " + kThermalLibrary + " nor " + kCoreLibrary);
    }
}

// The libraries `path` imports that are in none of the folders searched, as "A.dll and B.dll".
// The system's virtual API-set names are no files and are left out.
std::string missingImports(const std::string& path, const std::vector<PlatformSearchFolder>& folders)
{
    std::vector<std::string> missing;
    // Each import name is lowercased only for the prefix test; the folders are searched under the
    // name as it was read.
    for (const std::string& name : libraryImports(path.c_str())) {
        std::string lower = name;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // rfind(prefix, 0) == 0 is a starts-with test.
        if (lower.rfind("api-ms-", 0) == 0 || lower.rfind("ext-ms-", 0) == 0) {
            continue;
        }
        bool present = false;
        for (const PlatformSearchFolder& entry : folders) {
            // An import counts as present if any searched folder holds a file of that name.
            present = present || fileExists(joinPath(entry.path, name));
        }
        if (!present) {
            missing.push_back(name);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        // Joins the names: {"A", "B", "C"} gives "A, B and C", two names give "A and B", and one
        // name stands alone.
        text += (i == 0 ? "" : (i + 1 == missing.size() ? " and " : ", ")) + missing[i];
    }
    return text;
}

// A library that did not load: where it is, if anywhere, and what it is.
void explainLoadFailure(const CheckContext& context, CheckTally& tally, const char* library, const SdkLoadError& error,
                        const std::vector<PlatformSearchFolder>& folders)
{
    const std::string subject = std::string("load ") + library;
    const std::string reason = " (" + loadErrorText(error) + ")";
    std::string found;
    // The first searched folder, in search order, that holds the library is the one explained.
    for (const PlatformSearchFolder& entry : folders) {
        const std::string path = joinPath(entry.path, library);
        if (fileExists(path)) {
            found = path;
            break;
        }
    }
    if (found.empty()) {
        bool sdkFolderSearched = false;
        for (const PlatformSearchFolder& entry : folders) {
            sdkFolderSearched = sdkFolderSearched || entry.path == kSdkFolder;
        }
        const std::string where = sdkFolderSearched ? kSdkFolder : "one of the folders searched";
        // A copy in the current folder is the commonest mistake: say what to do with it.
        const std::string hint = fileExists(library)
                                     ? std::string("move ") + library +
                                           " and the DLLs beside it from the current folder, which is never " +
                                           "searched, into " + where
                                     : "put the SDK's libraries, with every DLL that came with them, into " + where;
        // After the FAIL come the searched folders, numbered from 1, each with why it is searched.
        report(context, tally, Level::Fail, subject.c_str(), "not found in any folder searched" + reason, hint.c_str());
        for (std::size_t i = 0; i < folders.size(); ++i) {
            std::fprintf(context.out, "     searched %u: %s (%s)\n", static_cast<unsigned>(i + 1),
                         folders[i].path.c_str(), folders[i].why.c_str());
        }
        return;
    }
    // The file's header tells a damaged file or one for the wrong machine apart from one that
    // fails to load for another reason.
    const LibraryFileKind kind = readLibraryFileKind(found.c_str());
    char kindText[128];
    describeLibraryKind(kind, kindText, sizeof kindText);
    // wanted describes what this process can load: its own file format, machine and pointer width,
    // such as 64 bits.
    LibraryFileKind wanted;
    wanted.opened = true;
    wanted.format = platformLibraryFormat();
    wanted.machine = platformLibraryMachine();
    wanted.bits = sizeof(void*) * 8U;
    char wantedText[128];
    describeLibraryKind(wanted, wantedText, sizeof wantedText);
    // The tests run from most to least specific: unreadable format, then wrong machine, then
    // missing imports or failing start-up, then the general case.
    if (kind.format == PlatformFileFormat::Unknown) {
        report(context, tally, Level::Fail, subject.c_str(), "found " + found + ", but it is " + kindText + reason,
               "the file is damaged or is not the SDK's: copy it again from the SDK");
    } else if (!libraryKindLoadable(kind)) {
        report(context, tally, Level::Fail, subject.c_str(),
               "found " + found + ", but it is " + kindText + ", and ircapture needs " + wantedText + reason,
               "install the SDK's 64-bit (x64) libraries in place of these");
    } else {
        const std::string missing = missingImports(found, folders);
        // A start-up failure is named only when every import was found, since a missing import
        // also stops the load.
        if (missing.empty() && platformLoadErrorIsStartFailure(error.code)) {
            report(context, tally, Level::Fail, subject.c_str(),
                   "found " + found + ", " + kindText + ", but its start-up code failed as it was loaded" + reason,
                   "the SDK fails as it starts: is the camera's driver installed? If so, report it to the camera's "
                   "vendor");
        } else if (!missing.empty()) {
            report(context, tally, Level::Fail, subject.c_str(),
                   "found " + found + ", " + kindText + ", but it could not be loaded: it needs " + missing +
                       ", found in no folder searched" + reason,
                   ("put " + missing + " beside it: keep every DLL that came with the SDK together").c_str());
        } else {
            report(context, tally, Level::Fail, subject.c_str(),
                   "found " + found + ", " + kindText +
                       ", but it could not be loaded: most likely a library it needs is missing" + reason,
                   "keep every DLL that came with the SDK together with this one");
        }
    }
}

// Warns about copies in the current folder, which is never searched (unless it is also a folder
// that is, such as the program's own).
void checkCurrentFolder(const CheckContext& context, CheckTally& tally,
                        const std::vector<PlatformSearchFolder>& folders)
{
    // Only the two SDK libraries are looked for, by bare name, so relative to the current folder.
    std::vector<std::string> here;
    for (const char* library : {kThermalLibrary, kCoreLibrary}) {
        if (fileExists(library)) {
            here.emplace_back(library);
        }
    }
    if (here.empty()) {
        return;
    }
    for (const PlatformSearchFolder& entry : folders) {
        std::error_code ignored;
        // If the current folder is also a searched folder, copies there do get loaded, so there is
        // nothing to warn about; an error from equivalent counts as not equal.
        if (std::filesystem::equivalent(entry.path, ".", ignored)) {
            return;
        }
    }
    std::string names = here[0];
    if (here.size() > 1) {
        // Holds at most the two library names, so one " and " is enough.
        names += " and " + here[1];
    }
    report(context, tally, Level::Warn, "current folder",
           "holds " + names + ", but ircapture never loads a library from the current folder");
}

// ---- The table of checks ----

// What a check needs to be made. A check whose need is missing is SKIPped with the reason.
enum class Need {
    Nothing,
    Library,  // the library named in the check's `library`, loaded
    Bound,    // every entry point bound, as ircapture binds them
    Started,  // Start called
};

// Everything the checks share while the check runs.
struct CheckState {
    const CheckContext& context;
    CheckTally& tally;
    SdkApi& sdk;
    // Filled only when this process loads the SDK itself, by runCheck; checkLoad reads them when a
    // handle is null.
    SdkLoadError thermalError;
    SdkLoadError coreError;
    // Set by runCheck before the table runs; left empty by checkSdkRun, whose checks do not read
    // it.
    std::vector<PlatformSearchFolder> folders;
    // Set by checkStart; every Need::Started check is skipped until it is true.
    bool started = false;
    SdkChild* child = nullptr;       // the child that runs the SDK; null when it runs in this process
    LoadAnswer loads[2];             // the child's loads of the thermal and the core library
    bool failureReported = false;    // the child's failure has its FAIL line
    std::uint32_t callsInStart = 0;  // the delegate's calls before Start returned
};

// The answer of `library`'s load, for the check to fill in or read.
// cppcheck-suppress constParameter ; the answer it gives is written through
LoadAnswer& loadOf(CheckState& state, const char* library)
{
    // Any name other than the thermal library maps to slot 1, the core library's.
    return state.loads[std::strcmp(library, kThermalLibrary) == 0 ? 0 : 1];
}

// The child failed before it answered `subject`: the first such check gets the FAIL that names
// the call and how, each one after it a SKIP with the reason.
void reportChildFailure(CheckState& state, const std::string& subject)
{
    // The child keeps one failure: the first check it stops gets the FAIL that names the call, and
    // each later one a SKIP giving the same reason.
    const SdkFailure& failure = sdkChildFailure(*state.child);
    if (!state.failureReported) {
        state.failureReported = true;
        report(state.context, state.tally, Level::Fail, sdkFailureSubject(failure).c_str(), sdkFailureText(failure),
               sdkFailureHint(failure));
        return;
    }
    report(state.context, state.tally, Level::Skip, subject.c_str(), sdkFailureReason(failure));
}

struct Check {
    std::string subject;  // as its lines, and its SKIP line, name it
    Need need;
    const char* library;     // the library it is about, where there is one
    const SdkExport* entry;  // the entry point it is about, where there is one
    // Called only when the check's need is met; it is given its own entry for the subject, library
    // and entry point.
    void (*make)(CheckState& state, const Check& check);
};

void checkFolder(CheckState& state, const Check& /*check*/)
{
    checkSdkFolder(state.context, state.tally, state.folders);
}

void checkLoad(CheckState& state, const Check& check)
{
    // In child mode the load answer is stored in state.loads, where the Library needs and the
    // version check read it back.
    if (state.child != nullptr) {
        LoadAnswer& answer = loadOf(state, check.library);
        if (!childLoad(*state.child, check.library, answer)) {
            reportChildFailure(state, check.subject);
        } else if (!answer.loaded) {
            explainLoadFailure(state.context, state.tally, check.library, answer.error, state.folders);
        } else if (!answer.path.empty()) {
            report(state.context, state.tally, Level::Ok, check.subject.c_str(), "loaded from " + answer.path);
        } else {
            report(state.context, state.tally, Level::Ok, check.subject.c_str(),
                   "loaded (the system does not say from where)");
        }
        return;
    }
    // In this process the libraries were loaded in runCheck, and the error recorded there explains
    // a null handle.
    void* handle = sdkLibraryHandle(state.sdk, check.library);
    if (handle == nullptr) {
        const bool thermal = std::strcmp(check.library, kThermalLibrary) == 0;
        explainLoadFailure(state.context, state.tally, check.library, thermal ? state.thermalError : state.coreError,
                           state.folders);
        return;
    }
    char path[1024];
    // When the system gives no path, the line still says OK, since the library did load.
    if (platformLibraryPath(handle, path, sizeof path)) {
        report(state.context, state.tally, Level::Ok, check.subject.c_str(), std::string("loaded from ") + path);
    } else {
        report(state.context, state.tally, Level::Ok, check.subject.c_str(),
               "loaded (the system does not say from where)");
    }
}

void checkHere(CheckState& state, const Check& /*check*/)
{
    checkCurrentFolder(state.context, state.tally, state.folders);
}

void checkExport(CheckState& state, const Check& check)
{
    bool found = false;
    if (state.child != nullptr) {
        // If the child fails here, reportChildFailure prints the line, and the export is reported
        // neither found nor missing.
        if (!childExport(*state.child, check.entry->name, found)) {
            reportChildFailure(state, check.subject);
            return;
        }
    } else {
        // The lookup uses the handle of the library that the export table names for this entry.
        found = platformFindExport(sdkLibraryHandle(state.sdk, check.library), check.entry->name) != nullptr;
    }
    if (!found) {
        report(state.context, state.tally, Level::Fail, check.subject.c_str(),
               std::string("missing from ") + check.library,
               "this is not the SDK version ircapture is made for, or a damaged copy: install the SDK again");
    } else {
        report(state.context, state.tally, Level::Ok, check.subject.c_str(), std::string("in ") + check.library);
    }
}

void checkStart(CheckState& state, const Check& check)
{
    StartAnswer answer;
    if (state.child == nullptr) {
        // In this process the SDK is called directly; otherwise the child runs the same calls and
        // sends the answer back.
        answer = askStart(state.sdk, state.context);
    } else if (!childStart(*state.child, answer)) {
        reportChildFailure(state, check.subject);
        return;
    }
    reportStart(state.context, state.tally, answer);
    // Both are set only once Start has answered; checkDelegate subtracts callsInStart, so only the
    // pause is counted.
    state.started = true;
    state.callsInStart = answer.callsInStart;
    // The start line must be out before the pause, for whoever watches the console.
    flushReportNoting(state.context.out);
}

void checkDelegate(CheckState& state, const Check& check)
{
    DelegateAnswer answer;
    if (state.child == nullptr) {
        // callsInStart is subtracted from the delegate's total, so calls made while Start ran do
        // not raise the rate.
        answer = askDelegate(state.context, state.callsInStart);
    } else if (!childDelegate(*state.child, answer)) {
        reportChildFailure(state, check.subject);
        return;
    }
    reportDelegate(state.context, state.tally, answer);
}

// One channel's answer from the child; false, with its lines made, when the child failed first.
bool channelFromChild(CheckState& state, std::int32_t channel)
{
    // Also the subject of the SKIP lines if the child has failed.
    const std::string subject = "channel " + std::to_string(channel);
    ChannelAnswer answer;
    if (!childGray(*state.child, answer)) {
        reportChildFailure(state, subject);
        return false;
    }
    // RGB24 is asked only when the gray answer called for it and the child found memory; if the
    // call is lost, the gray line still comes first, marked rgb24Lost, and then the failure's
    // line.
    if (answer.rgb24Asked && !answer.rgb24NoMemory && !childRgb24(*state.child, answer)) {
        answer.rgb24Lost = true;
        reportChannel(state.context, state.tally, answer);
        reportChildFailure(state, subject + " RGB24");
        return false;
    }
    reportChannel(state.context, state.tally, answer);
    return true;
}

void checkChannels(CheckState& state, const Check& /*check*/)
{
    for (std::int32_t channel = kFirstChannel; channel <= kLastChannel; ++channel) {
        if (state.child == nullptr) {
            // In this process every channel is asked and reported, with no early end.
            reportChannel(state.context, state.tally, askChannel(state.sdk, channel, state.context));
        } else if (!channelFromChild(state, channel)) {
            // The channels after it are not asked.
            for (std::int32_t skipped = channel + 1; skipped <= kLastChannel; ++skipped) {
                // failureReported is already set by then, so each channel after the failed one
                // gets a SKIP.
                reportChildFailure(state, "channel " + std::to_string(skipped));
            }
            return;
        }
    }
    // Reached only when every channel was answered; a child failure returns before this point.
    reportChannelsEnd(state.context, state.tally);
}

void checkStop(CheckState& state, const Check& check)
{
    StopAnswer answer;
    if (state.child == nullptr) {
        answer = askStop(state.sdk, state.context);
    } else if (!childStop(*state.child, answer)) {
        reportChildFailure(state, check.subject);
        return;
    }
    reportStop(state.context, state.tally, answer);
}

// This program's version, and the system's and machine's, for a support request.
void checkVersion(CheckState& state, const Check& check)
{
    const std::string own = std::string("ircapture-check ") + ircaptureVersion();
    char system[256];
    char machine[64];
    // When the system's version is not known, the line is a SKIP that still gives this program's
    // version.
    if (platformSystemVersion(system, sizeof system, machine, sizeof machine)) {
        report(state.context, state.tally, Level::Ok, check.subject.c_str(), own + " on " + system + ", " + machine);
    } else {
        report(state.context, state.tally, Level::Skip, check.subject.c_str(),
               own + "; the system's version is told on Windows only");
    }
}

// What a loaded library's file says of itself: its version resource, size and link time.
void checkLibraryVersion(CheckState& state, const Check& check)
{
    // The file the library was loaded from: as the child told it, or as this process loaded it.
    std::string path;
    if (state.child != nullptr) {
        path = loadOf(state, check.library).path;
    } else {
        char loaded[1024];
        if (platformLibraryPath(sdkLibraryHandle(state.sdk, check.library), loaded, sizeof loaded)) {
            path = loaded;
        }
    }
    // Only the PE format (Windows libraries) has a version resource to read.
    if (platformLibraryFormat() != PlatformFileFormat::Pe) {
        report(state.context, state.tally, Level::Skip, check.subject.c_str(),
               "a library's version resource is told on Windows only");
    } else if (path.empty()) {
        report(state.context, state.tally, Level::Skip, check.subject.c_str(),
               "the system does not say which file was loaded");
    } else {
        report(state.context, state.tally, Level::Ok, check.subject.c_str(),
               describeLibraryDetails(readLibraryDetails(path.c_str())));
    }
}

// Every check, in the order of its lines.
std::vector<Check> checkTable()
{
    std::vector<Check> table;
    // The table's order is the order of the lines; version and folder need nothing and always come
    // first.
    table.push_back({"version", Need::Nothing, nullptr, nullptr, checkVersion});
    table.push_back({"sdk folder", Need::Nothing, nullptr, nullptr, checkFolder});
    // Each library's load line is followed by its version line, which needs that library loaded.
    for (const char* library : {kThermalLibrary, kCoreLibrary}) {
        table.push_back({std::string("load ") + library, Need::Nothing, library, nullptr, checkLoad});
        table.push_back({std::string("version ") + library, Need::Library, library, nullptr, checkLibraryVersion});
    }
    table.push_back({"current folder", Need::Nothing, nullptr, nullptr, checkHere});
    // One line per kSdkExports entry, each needing the library that the entry names.
    for (const SdkExport& entry : kSdkExports) {
        table.push_back({std::string("export ") + entry.name, Need::Library, entry.library, &entry, checkExport});
    }
    // start is the table's one Bound check, and runTable binds the SDK when it reaches it.
    table.push_back({"start", Need::Bound, nullptr, nullptr, checkStart});
    table.push_back({"delegate", Need::Started, nullptr, nullptr, checkDelegate});
    table.push_back({"channels", Need::Started, nullptr, nullptr, checkChannels});
    table.push_back({"stop", Need::Started, nullptr, nullptr, checkStop});
    return table;
}

// Binds the SDK as ircapture would, silently: only when every entry point is there.
bool bindQuietly(SdkApi& sdk)
{
    // Both libraries must be loaded before anything can be bound.
    if (sdk.thermalLibrary == nullptr || sdk.coreLibrary == nullptr) {
        return false;
    }
    // Every export is looked up first, so bindSdk is called only when all of them exist.
    for (const SdkExport& entry : kSdkExports) {
        if (platformFindExport(sdkLibraryHandle(sdk, entry.library), entry.name) == nullptr) {
            return false;
        }
    }
    return bindSdk(sdk, stderr);
}

// Why `need` is missing, or the empty text when it is met.
std::string missingNeed(CheckState& state, const Check& check)
{
    // Nothing after the child's failure can be learnt: every check that needs the SDK says why.
    if (check.need != Need::Nothing && state.child != nullptr &&
        sdkChildFailure(*state.child).kind != SdkFailureKind::None) {
        // A child failure takes the place of any need but Nothing, even one already met.
        return sdkFailureReason(sdkChildFailure(*state.child));
    }
    switch (check.need) {
    case Need::Nothing:
        return "";
    case Need::Library:
        if (state.child != nullptr) {
            // In child mode, whether the library is loaded comes from the child's recorded load
            // answer.
            return loadOf(state, check.library).loaded ? "" : std::string(check.library) + " is not loaded";
        }
        return sdkLibraryHandle(state.sdk, check.library) == nullptr ? std::string(check.library) + " is not loaded"
                                                                     : "";
    case Need::Bound:
        // tally.bound is set by runTable just before the Bound check is made.
        return state.tally.bound ? "" : "the SDK is not bound";
    case Need::Started:
        // Started implies Bound, so "not bound" is given before "not started".
        if (!state.tally.bound) {
            return "the SDK is not bound";
        }
        return state.started ? "" : "the SDK is not started";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

// Makes the checks from `first` on, each or its SKIP line.
void runTable(CheckState& state, const std::vector<Check>& table, std::size_t first)
{
    // Starting from first lets checkSdkRun skip the folder, load and export checks.
    for (std::size_t i = first; i < table.size(); ++i) {
        const Check& check = table[i];
        if (check.need == Need::Bound && !state.tally.bound) {
            // Binding is no line of its own: it is tried once, when a check first needs it.
            bool bound = false;
            // In child mode the SDK counts as bound only when the child answered and said it
            // bound; a child failure here leaves it unbound.
            state.tally.bound =
                state.child != nullptr ? childBound(*state.child, bound) && bound : bindQuietly(state.sdk);
        }
        const std::string missing = missingNeed(state, check);
        if (!missing.empty()) {
            // A check whose need is missing gets this SKIP line and is not made.
            report(state.context, state.tally, Level::Skip, check.subject.c_str(), missing);
            continue;
        }
        check.make(state, check);
    }
}

// What ircapture would do when the SDK crashes, hangs or ends the process in a call that ircapture
// makes too, and what it would have printed or saved by then. False when ircapture would not make
// that call: the verdict is then the run's own.
bool failureVerdict(const CheckTally& tally, const RunDecision& decision, std::string& text)
{
    const SdkFailure& failure = tally.failure;
    // Any kind of failure other than Hang or Exit reads as a crash.
    std::string would = "crash";
    if (failure.kind == SdkFailureKind::Hang) {
        would = "hang";
    } else if (failure.kind == SdkFailureKind::Exit) {
        would = "be ended by the SDK (" + platformChildEndText(failure.how) + ")";
    }
    // Not bound means the failure came while loading, before ircapture could print anything.
    if (!tally.bound) {
        text = "ircapture could not be run at all: it would " + would + " while loading " +
               (failure.library.empty() ? std::string("the SDK") : failure.library);
        return true;
    }
    // Quoted as ircapture prints it, for example "Start=1".
    const std::string started = "\"Start=" + std::to_string(tally.startStatus) + "\"";
    const std::string channel = std::to_string(failure.channel);
    switch (failure.call) {
    // Load and Watch give no verdict of their own; Watch is this check's wait after Stop.
    case CheckCall::Load:
    case CheckCall::Watch:
        return false;
    case CheckCall::SetDelegate:
    case CheckCall::Start:
        text = "ircapture would " + would + " in " + checkCallName(failure.call) + ", before its first line";
        return true;
    case CheckCall::Pause:
        text = "ircapture would " + would + " in its pause after Start: after " + started + " nothing more";
        return true;
    case CheckCall::Gray:
        // ircapture reaches the gray call on this channel only if it is still asking gray there; a
        // frame on an earlier channel means it never gets to the failing one.
        if (decision.outcome != RunOutcome::AskGray || decision.channel != failure.channel) {
            return false;
        }
        text = "ircapture would " + would + " in MAG_GetOutputBMPdata on channel " + channel + ": after " + started;
        // A failure one channel past the first names "channel F"; two or more past names the range
        // "channels F..N-1".
        if (failure.channel > kFirstChannel) {
            text += " and its lines for channel" + std::string(failure.channel - 1 > kFirstChannel ? "s " : " ") +
                    (failure.channel - 1 > kFirstChannel ? rangeText(kFirstChannel, failure.channel - 1)
                                                         : std::to_string(kFirstChannel)) +
                    ",";
        }
        text += " nothing more";
        return true;
    case CheckCall::Rgb24:
        // Counts only if ircapture would ask RGB24 of this same channel, which follows a gray
        // frame that is in range.
        if (decision.outcome != RunOutcome::AskRgb24 || decision.channel != failure.channel) {
            return false;
        }
        text = "ircapture would " + would + " in MAG_GetOutputBMPdataRGB24 on channel " + channel + ", after the " +
               sizeText(decision.width, decision.height) + " frame's size line, having saved nothing";
        return true;
    case CheckCall::Stop:
        text = "ircapture would " + would + " in Stop, after saving ";
        // Stop comes after the save, so what ircapture would have saved by then depends on the
        // run's outcome.
        if (decision.outcome == RunOutcome::Saves) {
            text += "a " + sizeText(decision.width, decision.height) + " frame from channel " +
                    std::to_string(decision.channel);
        } else {
            text += "nothing";
        }
        return true;
    }
    return false;
}

// The reason and advice of a verdict that saves nothing.
void noSaveReason(const CheckTally& tally, const RunDecision& decision, std::string& reason, const char*& hint)
{
    // Each outcome that saves nothing has its own reason; AskGray and AskRgb24 mean the check
    // ended before the SDK answered that call.
    switch (decision.outcome) {
    case RunOutcome::NoFrame:
        reason = "no channel " + rangeText(kFirstChannel, kLastChannel) + " has a frame";
        hint = kNoFrameHint;
        return;
    case RunOutcome::SizeOutOfRange:
        reason = "the first frame, on channel " + std::to_string(decision.channel) + ", is " +
                 sizeText(decision.width, decision.height) + ", outside " + rangeText(kMinSide, kMaxSide);
        hint = kSizeHint;
        return;
    case RunOutcome::Rgb24Failed:
        reason = "the RGB24 call for channel " + std::to_string(decision.channel) +
                 " fails (rc=" + std::to_string(tally.answers.rgb24Status) + ")";
        hint = kRgb24Hint;
        return;
    case RunOutcome::AskRgb24:
        // The missing answer comes from this check's own allocation failure, not from the SDK.
        if (tally.rgb24NoMemory) {
            reason = "this check found no memory for the RGB24 image";
            hint = kNoMemoryHint;
            return;
        }
        break;
    case RunOutcome::AskGray:
    case RunOutcome::Saves:
        break;
    }
    // The check ended before the SDK answered what ircapture would ask: its first FAIL says why.
    reason = tally.firstFailure;
    hint = tally.firstHint;
}

}  // namespace

namespace {

void announce(const CheckContext& context, CheckCall call, std::int32_t channel = -1)
{
    // The hook is optional and is told each call, with -1 as the channel when none applies, before
    // the SDK is called.
    if (context.beforeCall != nullptr) {
        context.beforeCall(call, channel);
    }
}

}  // namespace

StartAnswer askStart(const SdkApi& sdk, const CheckContext& context)
{
    // The count starts from zero for this Start.
    resetFrameCount();
    announce(context, CheckCall::SetDelegate);
    // The delegate is installed before Start, so frames delivered while Start runs are counted
    // too.
    sdk.SetNewIRFrameDelegate(onIR);
    announce(context, CheckCall::Start);
    StartAnswer answer;
    answer.status = startStatus(sdk.Start());
    // The rate counts only the pause: calls made while a slow Start ran came in more time than that.
    answer.callsInStart = frameCount();
    return answer;
}

DelegateAnswer askDelegate(const CheckContext& context, std::uint32_t callsBefore)
{
    announce(context, CheckCall::Pause);
    // The pause comes from context.wait, so the caller decides how the wait is made.
    context.wait(kStartWaitMs);
    // For example, 80 calls in all, 5 of them before Start returned, gives 75.
    return DelegateAnswer{frameCount() - callsBefore, frameThreads()};
}

ChannelAnswer askGray(const SdkApi& sdk, std::int32_t channel, const CheckContext& context, const std::uint8_t*& gray)
{
    ChannelAnswer answer;
    answer.channel = channel;
    // The SDK's second output is ignored.
    std::int32_t scratch = 0;
    std::uint8_t* pixels = nullptr;
    announce(context, CheckCall::Gray, channel);
    answer.gray.status = sdk.MAG_GetOutputBMPdata(channel, &scratch, &pixels);
    // The gray pointer is handed back so askRgb24 can read the header again after the RGB24 call.
    gray = pixels;
    answer.gray.hasPointer = pixels != nullptr;
    // The address is kept as a number for the channel's line.
    answer.pointer = reinterpret_cast<std::uintptr_t>(pixels);
    // Width and height are read only from a buffer that isGrayFrame accepts.
    if (!isGrayFrame(answer.gray)) {
        return answer;
    }
    answer.gray.width = readGrayWidth(pixels);
    answer.gray.height = readGrayHeight(pixels);
    // No RGB24 call for a frame out of range: its size would not fit what the SDK expects.
    answer.rgb24Asked = sideInRange(answer.gray.width) && sideInRange(answer.gray.height);
    if (answer.rgb24Asked) {
        // For example, 160x120 gives 57600 bytes.
        answer.rgb24Bytes =
            static_cast<std::size_t>(answer.gray.width) * static_cast<std::size_t>(answer.gray.height) * 3U;
    }
    return answer;
}

void askRgb24(const SdkApi& sdk, ChannelAnswer& answer, const std::uint8_t* gray, const CheckContext& context)
{
    const std::size_t size = answer.rgb24Bytes;
    // Guard bytes follow the buffer, but the SDK is given only size as its length.
    auto* buffer = static_cast<std::uint8_t*>(std::malloc(size + kCheckGuardBytes));
    if (buffer == nullptr) {
        answer.rgb24NoMemory = true;
        return;
    }
    // The guard pattern fills the tail, so a changed byte shows that the SDK wrote past size.
    const std::uint8_t guard = 0xA5U;
    std::memset(buffer, 0, size);
    std::memset(buffer + size, guard, kCheckGuardBytes);
    announce(context, CheckCall::Rgb24, answer.channel);
    answer.rgb24Status =
        sdk.MAG_GetOutputBMPdataRGB24(answer.channel, buffer, static_cast<std::int32_t>(size), kRgb24Mode);
    // rgb24Past ends at the farthest changed guard byte plus one: if bytes 0 and 3 changed, it is
    // 4.
    for (std::size_t i = 0; i < kCheckGuardBytes; ++i) {
        if (buffer[size + i] != guard) {
            answer.rgb24Past = i + 1;
        }
    }
    // The image itself is never read; only the status, any overrun and the header matter.
    std::free(buffer);
    // Reading the header again after the call shows whether the SDK changed it during the call.
    answer.widthAfter = readGrayWidth(gray);
    answer.heightAfter = readGrayHeight(gray);
}

ChannelAnswer askChannel(const SdkApi& sdk, std::int32_t channel, const CheckContext& context)
{
    const std::uint8_t* gray = nullptr;
    ChannelAnswer answer = askGray(sdk, channel, context, gray);
    // RGB24 is asked only for a frame whose sides are both in range, as askGray decided.
    if (answer.rgb24Asked) {
        askRgb24(sdk, answer, gray, context);
    }
    return answer;
}

StopAnswer askStop(const SdkApi& sdk, const CheckContext& context)
{
    announce(context, CheckCall::Stop);
    sdk.Stop();
    // The count is taken just after Stop, so only calls during the watch are counted.
    const std::uint32_t atStop = frameCount();
    announce(context, CheckCall::Watch);
    context.wait(kCheckStopWatchMs);
    return StopAnswer{frameCount() - atStop};
}

void reportStart(const CheckContext& context, CheckTally& tally, const StartAnswer& answer)
{
    tally.startStatus = static_cast<int>(answer.status);
    const std::string start = "Start=" + std::to_string(answer.status);
    // Status 0 is only a WARN, since ircapture goes on after it.
    if (answer.status == 0) {
        report(context, tally, Level::Warn, "start", start + ": the SDK may not have started (ircapture goes on)");
    } else {
        report(context, tally, Level::Ok, "start", start);
    }
}

void reportDelegate(const CheckContext& context, CheckTally& tally, const DelegateAnswer& answer)
{
    if (answer.calls == 0) {
        report(context, tally, Level::Fail, "delegate", "never called in " + std::to_string(kStartWaitMs) + " ms",
               "is the camera connected and powered, and its driver installed?");
        return;
    }
    char text[160];
    // The rate is taken over the pause: 75 calls in a 3000 ms pause gives 25.0 frames a second.
    std::snprintf(text, sizeof text, "called %" PRIu32 " times in %u ms (%.1f frames a second) on %u thread%s",
                  answer.calls, kStartWaitMs, static_cast<double>(answer.calls) * 1000.0 / kStartWaitMs, answer.threads,
                  answer.threads == 1 ? "" : "s");
    report(context, tally, Level::Ok, "delegate", text);
}

void reportChannel(const CheckContext& context, CheckTally& tally, const ChannelAnswer& answer)
{
    // Each answer is added before deciding, so the decision covers the channels asked so far, in
    // order.
    addGrayAnswer(tally.answers, answer.gray);
    const RunDecision decision = decideRun(tally.answers);
    const std::string subject = "channel " + std::to_string(answer.channel);
    const std::string said = "gray rc=" + std::to_string(answer.gray.status) + " buf=" + pointerText(answer.pointer);
    if (!isGrayFrame(answer.gray)) {
        report(context, tally, Level::Ok, subject.c_str(), said + ", no frame");
        return;
    }
    // The frame ircapture would take: the first, the one decideRun names.
    const bool taken = decision.outcome != RunOutcome::AskGray && decision.channel == answer.channel;
    const std::int32_t width = answer.gray.width;
    const std::int32_t height = answer.gray.height;
    const std::string size = sizeText(width, height);
    // An out-of-range frame is a FAIL only when ircapture would take it; a later one is a WARN.
    if (!sideInRange(width) || !sideInRange(height)) {
        std::string text = said + ", a " + size + " frame, outside " + rangeText(kMinSide, kMaxSide);
        text += taken ? ": ircapture would take it and save nothing" : ": ircapture would not reach it";
        report(context, tally, taken ? Level::Fail : Level::Warn, subject.c_str(), text, kSizeHint);
        return;
    }
    report(context, tally, Level::Ok, subject.c_str(),
           said + ", a " + size + " frame" +
               (taken ? ", which ircapture would take" : ", which ircapture would not reach"));
    if (answer.rgb24Lost) {
        return;  // the RGB24 call's line is its failure's
    }

    const std::string rgbSubject = subject + " RGB24";
    if (answer.rgb24NoMemory) {
        // A failed allocation matters to the verdict only for the taken frame; once set, the flag
        // stays set.
        tally.rgb24NoMemory = tally.rgb24NoMemory || taken;
        report(context, tally, Level::Skip, rgbSubject.c_str(),
               "no memory for " + std::to_string(answer.rgb24Bytes) + " bytes");
        return;
    }
    if (taken) {
        // Only the taken frame's RGB24 status goes into the run's decision.
        addRgb24Answer(tally.answers, answer.rgb24Status);
    }
    const std::string statusText = "rc=" + std::to_string(answer.rgb24Status);
    // One line per channel, in order: overrun, then header change, then status 0, then OK.
    if (answer.rgb24Past > 0) {
        report(context, tally, Level::Fail, rgbSubject.c_str(),
               statusText + ", but it wrote past the " + std::to_string(answer.rgb24Bytes) +
                   " bytes it was given, up to " + std::to_string(answer.rgb24Past) + " bytes further",
               "the SDK overruns its caller's buffer: report it to the camera's vendor; ircapture's data may be "
               "damaged");
    } else if (answer.widthAfter != width || answer.heightAfter != height) {
        report(context, tally, Level::Fail, rgbSubject.c_str(),
               statusText + ", but the gray header changed from " + size + " to " +
                   sizeText(answer.widthAfter, answer.heightAfter) + " during the call",
               "the SDK changes the frame while it is read: report it to the camera's vendor");
    } else if (answer.rgb24Status == 0) {
        // A status of 0 fails only the taken frame; for a frame ircapture would not reach, it is a
        // WARN.
        report(context, tally, taken ? Level::Fail : Level::Warn, rgbSubject.c_str(),
               statusText + ": the SDK rendered no image" +
                   (taken ? ", so ircapture would save nothing" : std::string()),
               kRgb24Hint);
    } else {
        report(context, tally, Level::Ok, rgbSubject.c_str(),
               statusText + ", " + std::to_string(answer.rgb24Bytes) +
                   " bytes, nothing written past them, header unchanged");
    }
}

void reportChannelsEnd(const CheckContext& context, CheckTally& tally)
{
    // Runs once after all the channels, giving one FAIL if none of them had a frame.
    if (decideRun(tally.answers).outcome == RunOutcome::NoFrame) {
        report(context, tally, Level::Fail, "channels",
               "no channel " + rangeText(kFirstChannel, kLastChannel) + " has a frame", kNoFrameHint);
    }
}

void reportStop(const CheckContext& context, CheckTally& tally, const StopAnswer& answer)
{
    const std::string watched = " in the " + std::to_string(kCheckStopWatchMs) + " ms after Stop";
    // Any delegate call in the watch after Stop is a FAIL.
    if (answer.callsAfterStop != 0) {
        report(context, tally, Level::Fail, "stop",
               "the delegate was called " + std::to_string(answer.callsAfterStop) + " times" + watched,
               "the SDK goes on after Stop: report it to the camera's vendor");
    } else {
        report(context, tally, Level::Ok, "stop", "the delegate was called 0 times" + watched);
    }
}

void checkSdkRun(const SdkApi& sdk, const CheckContext& context, CheckTally& tally)
{
    // CheckState holds a non-const SdkApi reference, so it works on a copy of the const one passed
    // in.
    SdkApi bound = sdk;
    CheckState state{context, tally, bound, {}, {}, {}, false, nullptr, {}, false};
    // The caller hands over an SDK that is already bound, so the Bound need is met without binding
    // it.
    tally.bound = true;
    const std::vector<Check> table = checkTable();
    std::size_t first = 0;
    // Skips ahead to the first check that needs Bound or Started, so only start, delegate,
    // channels and stop are run.
    while (first < table.size() && table[first].need != Need::Bound && table[first].need != Need::Started) {
        ++first;
    }
    runTable(state, table, first);
}

int finishCheck(const CheckContext& context, const CheckTally& tally)
{
    std::fprintf(context.out, "total: %u OK, %u WARN, %u FAIL, %u SKIP\n", tally.ok, tally.warn, tally.fail,
                 tally.skip);
    // The decision is rebuilt from every answer gathered.
    const RunDecision decision = decideRun(tally.answers);
    int status = kCheckExitOk;
    std::string failed;
    // A child failure sets the verdict only when failureVerdict places it in a call ircapture
    // makes; otherwise the branches below decide.
    if (tally.failure.kind != SdkFailureKind::None && failureVerdict(tally, decision, failed)) {
        std::fprintf(context.out, "verdict: %s; try: %s\n", failed.c_str(), sdkFailureHint(tally.failure));
        // The exit status depends on whether the SDK had been bound before the failure.
        status = tally.bound ? kCheckExitFailed : kCheckExitNoSdk;
    } else if (!tally.bound) {
        // Unbound means ircapture would exit at once with kExitNoSdk, for the reason of the first
        // FAIL.
        std::fprintf(context.out, "verdict: ircapture would stop at once with exit status %d: %s; try: %s\n",
                     kExitNoSdk, tally.firstFailure, tally.firstHint);
        status = kCheckExitNoSdk;
    } else if (decision.outcome != RunOutcome::Saves) {
        std::string reason;
        const char* hint = "";
        noSaveReason(tally, decision, reason, hint);
        std::fprintf(context.out, "verdict: ircapture would save nothing: %s; try: %s\n", reason.c_str(), hint);
        status = kCheckExitFailed;
    } else if (tally.fail > 0) {
        std::fprintf(context.out,
                     "verdict: ircapture would save a %" PRId32 "x%" PRId32 " frame from channel %" PRId32
                     ", but the SDK fails a check: %s; try: %s\n",
                     decision.width, decision.height, decision.channel, tally.firstFailure, tally.firstHint);
        status = kCheckExitFailed;
    } else {
        std::fprintf(context.out,
                     "verdict: ircapture would save a %" PRId32 "x%" PRId32 " frame from channel %" PRId32 "\n",
                     decision.width, decision.height, decision.channel);
    }
    flushReportNoting(context.out);
    return status;
}

int runCheck(const CheckContext& context)
{
    CheckTally tally;
    SdkApi sdk;
    CheckState state{context, tally, sdk, {}, {}, {}, false, nullptr, {}, false};
    // If the child process cannot be started, the check falls back to running the SDK in this
    // process, saying so on stderr.
    if (context.sdkInChild) {
        char reason[256] = {};
        state.child = startSdkChild(reason, sizeof reason);
        if (state.child == nullptr) {
            std::fprintf(stderr,
                         "ircapture-check: cannot start a process to run the SDK in (%s): running it in this one\n",
                         reason);
        }
    }
    if (state.child == nullptr) {
        // Loaded exactly as ircapture loads them: the folder first, then both by bare name.
        prepareSdkSearch();
        // The load errors are kept so explainLoadFailure can give the loader's reason.
        state.sdk.thermalLibrary = loadSdkLibrary(kThermalLibrary, &state.thermalError);
        state.sdk.coreLibrary = loadSdkLibrary(kCoreLibrary, &state.coreError);
    }
    // The search folders are listed in both modes, for the folder checks and the load
    // explanations.
    state.folders = platformLibrarySearchFolders(kSdkFolder);
    // The whole table is run, from its first check.
    runTable(state, checkTable(), 0);
    if (state.child != nullptr) {
        // The child's failure is copied into the tally before the child is ended, for
        // finishCheck's verdict.
        tally.failure = sdkChildFailure(*state.child);
        endSdkChild(state.child);
    }
    return finishCheck(context, tally);
}

void printCheckUsage(std::FILE* out)
{
    // The wait shown is the pause plus the watch after Stop: 1500 and 500 ms would print 2.0
    // seconds.
    std::fprintf(out,
                 "usage: ircapture-check [--version]\n"
                 "Checks what ircapture needs on this machine: the SDK folder, the two SDK libraries, their\n"
                 "entry points, the running SDK (it waits %.1f seconds) and channels %d to %d. Prints one line per\n"
                 "check (OK, WARN, FAIL or SKIP), a total and a verdict. Writes no files. The SDK runs in a\n"
                 "process of its own: a crash or a hang in it is a FAIL that names the call.\n"
                 "Exit status: %d when ircapture would save a frame and no check failed; %d when the SDK\n"
                 "cannot be bound, or crashes or hangs while it is loaded; %d when a check failed or no frame\n"
                 "would be saved; %d when all was as for %d but this report could not be written.\n",
                 static_cast<double>(kStartWaitMs + kCheckStopWatchMs) / 1000.0, static_cast<int>(kFirstChannel),
                 static_cast<int>(kLastChannel), kCheckExitOk, kCheckExitNoSdk, kCheckExitFailed, kCheckExitReportLost,
                 kCheckExitOk);
}
