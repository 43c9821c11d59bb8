#include "check.h"

#include "common/report.h"
#include "platform/platform.h"
#include "sdk/library_file.h"
#include "tool/capture.h"

#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

enum class Level { Ok, Warn, Fail, Skip };

// Calls of the counting delegate in this run, and the threads it was called on. A thread counts
// itself once per run: it keeps the run's number, which changes with every run.
std::atomic<std::uint32_t> g_calls{0};
std::atomic<unsigned> g_threads{0};
std::atomic<unsigned> g_run{0};
thread_local unsigned t_run = 0;

// Hands back the new count, as ircapture's delegate does, so that each call gets a distinct one.
int countingDelegate(void* /*frame*/, void* /*context*/)
{
    const std::uint32_t count = g_calls.fetch_add(1U, std::memory_order_relaxed) + 1U;
    const unsigned run = g_run.load(std::memory_order_relaxed);
    if (t_run != run) {
        t_run = run;
        g_threads.fetch_add(1U, std::memory_order_relaxed);
    }
    int result = 0;
    std::memcpy(&result, &count, sizeof result);
    return result;
}

// One check's line: "OK   subject: reason". The first FAIL is kept for the verdict, with its hint.
void report(const CheckContext& context, CheckTally& tally, Level level, const char* subject, const std::string& reason,
            const char* hint = "")
{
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
        if (tally.fail == 0) {
            std::snprintf(tally.firstFailure, sizeof tally.firstFailure, "%s: %s", subject, reason.c_str());
            std::snprintf(tally.firstHint, sizeof tally.firstHint, "%s", hint);
        }
        ++tally.fail;
        break;
    }
    std::fprintf(context.out, "%s %s: %s\n", word, subject, reason.c_str());
    if (level == Level::Fail && hint[0] != '\0') {
        std::fprintf(context.out, "     try: %s\n", hint);
    }
}

bool fileExists(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

std::string pointerText(const void* pointer)
{
    char text[17];
    formatPointer(pointer, text);
    return text;
}

std::string loadErrorText(const SdkLoadError& error)
{
    if (error.code == 0) {
        return error.text;
    }
    return "error " + std::to_string(error.code) + ": " + error.text;
}

// Check 1: the SDK's fixed folder, and which of the libraries it holds.
void checkSdkFolder(const CheckContext& context, CheckTally& tally, const std::vector<PlatformSearchFolder>& folders)
{
    const std::string folder = kSdkFolder;
    bool searched = false;
    for (const PlatformSearchFolder& entry : folders) {
        searched = searched || entry.path == folder;
    }
    if (!searched) {
        report(context, tally, Level::Skip, "sdk folder",
               folder + " is not a full path on this system, so it is not searched");
        return;
    }
    if (!platformFolderExists(kSdkFolder)) {
        report(context, tally, Level::Warn, "sdk folder",
               folder + " does not exist; the libraries can only come from the other folders searched");
        return;
    }
    const bool thermal = fileExists(platformJoinPath(folder, kThermalLibrary));
    const bool core = fileExists(platformJoinPath(folder, kCoreLibrary));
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
    for (const std::string& name : libraryImports(path.c_str())) {
        std::string lower = name;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (lower.rfind("api-ms-", 0) == 0 || lower.rfind("ext-ms-", 0) == 0) {
            continue;
        }
        bool present = false;
        for (const PlatformSearchFolder& entry : folders) {
            present = present || fileExists(platformJoinPath(entry.path, name.c_str()));
        }
        if (!present) {
            missing.push_back(name);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        text += (i == 0 ? "" : (i + 1 == missing.size() ? " and " : ", ")) + missing[i];
    }
    return text;
}

// Check 2 for one library that did not load: where it is, if anywhere, and what it is.
void explainLoadFailure(const CheckContext& context, CheckTally& tally, const char* library, const SdkLoadError& error,
                        const std::vector<PlatformSearchFolder>& folders)
{
    const std::string subject = std::string("load ") + library;
    const std::string reason = " (" + loadErrorText(error) + ")";
    std::string found;
    for (const PlatformSearchFolder& entry : folders) {
        const std::string path = platformJoinPath(entry.path, library);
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
        report(context, tally, Level::Fail, subject.c_str(), "not found in any folder searched" + reason, hint.c_str());
        for (std::size_t i = 0; i < folders.size(); ++i) {
            std::fprintf(context.out, "     searched %u: %s (%s)\n", static_cast<unsigned>(i + 1),
                         folders[i].path.c_str(), folders[i].why.c_str());
        }
        return;
    }
    const LibraryFileKind kind = readLibraryFileKind(found.c_str());
    char kindText[128];
    describeLibraryKind(kind, kindText, sizeof kindText);
    LibraryFileKind wanted;
    wanted.opened = true;
    wanted.format = platformLibraryFormat();
    wanted.machine = platformLibraryMachine();
    wanted.bits = sizeof(void*) * 8U;
    char wantedText[128];
    describeLibraryKind(wanted, wantedText, sizeof wantedText);
    if (kind.format == PlatformFileFormat::Unknown) {
        report(context, tally, Level::Fail, subject.c_str(), "found " + found + ", but it is " + kindText + reason,
               "the file is damaged or is not the SDK's: copy it again from the SDK");
    } else if (!libraryKindLoadable(kind)) {
        report(context, tally, Level::Fail, subject.c_str(),
               "found " + found + ", but it is " + kindText + ", and ircapture needs " + wantedText + reason,
               "install the SDK's 64-bit (x64) libraries in place of these");
    } else {
        const std::string missing = missingImports(found, folders);
        if (!missing.empty()) {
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
        if (std::filesystem::equivalent(entry.path, ".", ignored)) {
            return;
        }
    }
    std::string names = here[0];
    if (here.size() > 1) {
        names += " and " + here[1];
    }
    report(context, tally, Level::Warn, "current folder",
           "holds " + names + ", but ircapture never loads a library from the current folder");
}

// Checks 1 to 3. Gives true with `sdk` bound when ircapture could bind the SDK.
bool checkBinding(const CheckContext& context, CheckTally& tally, SdkApi& sdk)
{
    // Loaded exactly as ircapture loads them: the folder first, then both by bare name.
    prepareSdkSearch();
    SdkLoadError thermalError;
    SdkLoadError coreError;
    sdk.thermalLibrary = loadSdkLibrary(kThermalLibrary, &thermalError);
    sdk.coreLibrary = loadSdkLibrary(kCoreLibrary, &coreError);

    const std::vector<PlatformSearchFolder> folders = platformLibrarySearchFolders(kSdkFolder);
    checkSdkFolder(context, tally, folders);
    const struct {
        const char* name;
        void* handle;
        const SdkLoadError& error;
    } libraries[] = {{kThermalLibrary, sdk.thermalLibrary, thermalError}, {kCoreLibrary, sdk.coreLibrary, coreError}};
    for (const auto& library : libraries) {
        const std::string subject = std::string("load ") + library.name;
        if (library.handle == nullptr) {
            explainLoadFailure(context, tally, library.name, library.error, folders);
            continue;
        }
        char path[1024];
        if (platformLibraryPath(library.handle, path, sizeof path)) {
            report(context, tally, Level::Ok, subject.c_str(), std::string("loaded from ") + path);
        } else {
            report(context, tally, Level::Ok, subject.c_str(), "loaded (the system does not say from where)");
        }
    }
    checkCurrentFolder(context, tally, folders);

    bool allFound = sdk.thermalLibrary != nullptr && sdk.coreLibrary != nullptr;
    for (const SdkExport& entry : kSdkExports) {
        const std::string subject = std::string("export ") + entry.name;
        void* library = std::strcmp(entry.library, kThermalLibrary) == 0 ? sdk.thermalLibrary : sdk.coreLibrary;
        if (library == nullptr) {
            report(context, tally, Level::Skip, subject.c_str(), std::string(entry.library) + " is not loaded");
        } else if (platformFindExport(library, entry.name) == nullptr) {
            allFound = false;
            report(context, tally, Level::Fail, subject.c_str(), std::string("missing from ") + entry.library,
                   "this is not the SDK version ircapture is made for, or a damaged copy: install the SDK again");
        } else {
            report(context, tally, Level::Ok, subject.c_str(), std::string("in ") + entry.library);
        }
    }
    // Every entry point is there, so this binds without a word.
    return allFound && bindSdk(sdk, context.out);
}

bool sideInRange(std::int32_t side)
{
    return side >= kMinSide && side <= kMaxSide;
}

// Check 5 for a frame in range: its RGB24 image into a buffer with guard bytes after it.
void checkRgb24(const SdkApi& sdk, const CheckContext& context, CheckTally& tally, std::int32_t channel,
                const std::uint8_t* gray, std::int32_t width, std::int32_t height, bool taken)
{
    const std::string subject = "channel " + std::to_string(channel) + " RGB24";
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3U;
    auto* buffer = static_cast<std::uint8_t*>(std::malloc(size + kCheckGuardBytes));
    if (buffer == nullptr) {
        if (taken) {
            std::snprintf(tally.noSaveReason, sizeof tally.noSaveReason,
                          "this check found no memory for the RGB24 image");
        }
        report(context, tally, Level::Skip, subject.c_str(), "no memory for " + std::to_string(size) + " bytes");
        return;
    }
    const std::uint8_t guard = 0xA5U;
    std::memset(buffer, 0, size);
    std::memset(buffer + size, guard, kCheckGuardBytes);
    const std::int32_t status = sdk.MAG_GetOutputBMPdataRGB24(channel, buffer, static_cast<std::int32_t>(size), 1);
    std::size_t past = 0;
    for (std::size_t i = 0; i < kCheckGuardBytes; ++i) {
        if (buffer[size + i] != guard) {
            past = i + 1;
        }
    }
    std::free(buffer);
    const std::int32_t widthAfter = readGrayWidth(gray);
    const std::int32_t heightAfter = readGrayHeight(gray);
    const std::string statusText = "rc=" + std::to_string(status);
    if (past > 0) {
        report(context, tally, Level::Fail, subject.c_str(),
               statusText + ", but it wrote past the " + std::to_string(size) + " bytes it was given, up to " +
                   std::to_string(past) + " bytes further",
               "the SDK overruns its caller's buffer: report it to the camera's vendor; ircapture's data may be "
               "damaged");
    } else if (widthAfter != width || heightAfter != height) {
        report(context, tally, Level::Fail, subject.c_str(),
               statusText + ", but the gray header changed from " + std::to_string(width) + "x" +
                   std::to_string(height) + " to " + std::to_string(widthAfter) + "x" + std::to_string(heightAfter) +
                   " during the call",
               "the SDK changes the frame while it is read: report it to the camera's vendor");
    } else if (status == 0) {
        report(context, tally, taken ? Level::Fail : Level::Warn, subject.c_str(),
               statusText + ": the SDK rendered no image" +
                   (taken ? ", so ircapture would save nothing" : std::string()),
               "the camera may not support RGB24 output on this channel: check its settings in the vendor's tools");
    } else {
        report(context, tally, Level::Ok, subject.c_str(),
               statusText + ", " + std::to_string(size) + " bytes, nothing written past them, header unchanged");
    }
    if (taken && status != 0) {
        tally.wouldSave = true;
    }
    if (taken && status == 0) {
        std::snprintf(tally.noSaveReason, sizeof tally.noSaveReason,
                      "the RGB24 call for channel %" PRId32 " fails (rc=0)", channel);
    }
}

// Check 5: every channel, not only up to the first frame as ircapture does.
void checkChannels(const SdkApi& sdk, const CheckContext& context, CheckTally& tally)
{
    bool frameSeen = false;
    for (std::int32_t channel = kFirstChannel; channel <= kLastChannel; ++channel) {
        const std::string subject = "channel " + std::to_string(channel);
        std::int32_t scratch = 0;
        std::uint8_t* gray = nullptr;
        const std::int32_t status = sdk.MAG_GetOutputBMPdata(channel, &scratch, &gray);
        const std::string answer = "gray rc=" + std::to_string(status) + " buf=" + pointerText(gray);
        if (status == 0 || gray == nullptr) {
            report(context, tally, Level::Ok, subject.c_str(), answer + ", no frame");
            continue;
        }
        const bool taken = !frameSeen;
        frameSeen = true;
        const std::int32_t width = readGrayWidth(gray);
        const std::int32_t height = readGrayHeight(gray);
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const bool inRange = sideInRange(width) && sideInRange(height);
        if (taken) {
            tally.frameTaken = inRange;
            tally.channel = channel;
            tally.width = width;
            tally.height = height;
        }
        if (!inRange) {
            if (taken) {
                std::snprintf(tally.noSaveReason, sizeof tally.noSaveReason,
                              "the first frame, on channel %" PRId32 ", is %s, outside 1..999", channel, size.c_str());
            }
            std::string text = answer;
            text += ", a " + size + " frame, outside 1..999";
            text += taken ? ": ircapture would take it and save nothing" : ": ircapture would not reach it";
            report(context, tally, taken ? Level::Fail : Level::Warn, subject.c_str(), text,
                   "the SDK reports a size no camera has: check the camera's settings, or the SDK's version");
            continue;
        }
        std::string text = answer;
        text += ", a " + size + " frame";
        text += taken ? ", which ircapture would take" : ", which ircapture would not reach";
        report(context, tally, Level::Ok, subject.c_str(), text);
        checkRgb24(sdk, context, tally, channel, gray, width, height, taken);
    }
    if (!frameSeen) {
        std::snprintf(tally.noSaveReason, sizeof tally.noSaveReason, "no channel 0..4 has a frame");
        report(context, tally, Level::Fail, "channels", "no channel 0..4 has a frame",
               "is the camera connected, powered and set up in the vendor's tools?");
    }
}

}  // namespace

void checkSdkRun(const SdkApi& sdk, const CheckContext& context, CheckTally& tally)
{
    g_calls.store(0U);
    g_threads.store(0U);
    g_run.fetch_add(1U);
    sdk.SetNewIRFrameDelegate(countingDelegate);
    const unsigned startStatus = static_cast<unsigned>(sdk.Start()) & 0xFFU;
    // The rate counts only the pause: calls made while a slow Start ran came in more time than that.
    const std::uint32_t atStart = g_calls.load();
    const std::string start = "Start=" + std::to_string(startStatus);
    if (startStatus == 0) {
        report(context, tally, Level::Warn, "start", start + ": the SDK may not have started (ircapture goes on)");
    } else {
        report(context, tally, Level::Ok, "start", start);
    }
    flushReportNoting(context.out);
    context.wait(kStartWaitMs);

    const std::uint32_t calls = g_calls.load() - atStart;
    const unsigned threads = g_threads.load();
    if (calls == 0) {
        report(context, tally, Level::Fail, "delegate", "never called in " + std::to_string(kStartWaitMs) + " ms",
               "is the camera connected and powered, and its driver installed?");
    } else {
        char text[160];
        std::snprintf(text, sizeof text, "called %" PRIu32 " times in %u ms (%.1f frames a second) on %u thread%s",
                      calls, kStartWaitMs, static_cast<double>(calls) * 1000.0 / kStartWaitMs, threads,
                      threads == 1 ? "" : "s");
        report(context, tally, Level::Ok, "delegate", text);
    }

    checkChannels(sdk, context, tally);

    sdk.Stop();
    const std::uint32_t atStop = g_calls.load();
    context.wait(kCheckStopWatchMs);
    const std::uint32_t afterStop = g_calls.load() - atStop;
    const std::string watched = " in the " + std::to_string(kCheckStopWatchMs) + " ms after Stop";
    if (afterStop != 0) {
        report(context, tally, Level::Fail, "stop",
               "the delegate was called " + std::to_string(afterStop) + " times" + watched,
               "the SDK goes on after Stop: report it to the camera's vendor");
    } else {
        report(context, tally, Level::Ok, "stop", "the delegate was called 0 times" + watched);
    }
}

int finishCheck(const CheckContext& context, const CheckTally& tally, bool bound)
{
    std::fprintf(context.out, "total: %u OK, %u WARN, %u FAIL, %u SKIP\n", tally.ok, tally.warn, tally.fail,
                 tally.skip);
    int status = kCheckExitOk;
    if (!bound) {
        std::fprintf(context.out, "verdict: ircapture would stop at once with exit status 1: %s; try: %s\n",
                     tally.firstFailure, tally.firstHint);
        status = kCheckExitNoSdk;
    } else if (!tally.wouldSave) {
        std::fprintf(context.out, "verdict: ircapture would save nothing: %s; try: %s\n", tally.noSaveReason,
                     tally.firstHint);
        status = kCheckExitFailed;
    } else if (tally.fail > 0) {
        std::fprintf(context.out,
                     "verdict: ircapture would save a %" PRId32 "x%" PRId32 " frame from channel %" PRId32
                     ", but the SDK fails a check: %s; try: %s\n",
                     tally.width, tally.height, tally.channel, tally.firstFailure, tally.firstHint);
        status = kCheckExitFailed;
    } else {
        std::fprintf(context.out,
                     "verdict: ircapture would save a %" PRId32 "x%" PRId32 " frame from channel %" PRId32 "\n",
                     tally.width, tally.height, tally.channel);
    }
    flushReportNoting(context.out);
    return status;
}

int runCheck(const CheckContext& context)
{
    CheckTally tally;
    SdkApi sdk;
    if (!checkBinding(context, tally, sdk)) {
        for (const char* subject : {"start", "delegate", "channels", "stop"}) {
            report(context, tally, Level::Skip, subject, "the SDK is not bound");
        }
        return finishCheck(context, tally, false);
    }
    checkSdkRun(sdk, context, tally);
    return finishCheck(context, tally, true);
}

void printCheckUsage(std::FILE* out)
{
    std::fprintf(out, "usage: ircapture-check\n"
                      "Checks what ircapture needs on this machine: the SDK folder, the two SDK libraries, their\n"
                      "entry points, the running SDK (it waits 3.5 seconds) and channels 0 to 4. Prints one line per\n"
                      "check (OK, WARN, FAIL or SKIP), a total and a verdict. Writes no files.\n"
                      "Exit status: 0 when ircapture would save a frame and no check failed; 1 when the SDK\n"
                      "cannot be bound; 2 when a check failed or no frame would be saved; 3 when all was as\n"
                      "for 0 but this report could not be written.\n");
}
