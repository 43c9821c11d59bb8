#include "capture.h"

#include "common/ending.h"
#include "common/report.h"
#include "common/save_file.h"
#include "platform/files.h"
#include "sdk/decision.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <string>

namespace {

// The first failure to write the report, kept to be told at the end: the run goes on regardless,
// because the files matter more than the lines about them.
int g_reportError = 0;

// Notes the result of a printf of one report line, and writes the line out at once: a file or
// pipe holds what a terminal shows when an SDK that crashes or hangs, or an interrupt, ends the run.
void printed(std::FILE* out, int result)
{
    if (result < 0 && g_reportError == 0) {
        g_reportError = errno != 0 ? errno : EIO;
    }
    const int error = flushReportError(out);
    if (error != 0 && g_reportError == 0) {
        g_reportError = error;
    }
}

// Saves one output file into `folder`; on failure one line names it and gives the system's reason.
bool saveOutput(const char* folder, const char* name, const void* data, std::size_t size, std::FILE* err)
{
    const std::string path = std::string(folder) + name;
    char reason[256];
    if (saveFile(path.c_str(), data, size, reason, sizeof reason)) {
        return true;
    }
    std::fprintf(err, "ircapture: cannot save %s: %s\n", name, reason);
    return false;
}

// Asks `channel` for its gray frame and prints the answer, with the frame's size when it is one.
// Gives the frame's pixels (null when the answer is not a frame).
const std::uint8_t* askGray(const SdkApi& sdk, const CaptureContext& context, std::int32_t channel, GrayAnswer& answer)
{
    const std::uint8_t* gray = queryGray(sdk, channel, answer);
    char pointerText[17];
    formatPointer(gray, pointerText);
    printed(context.out, std::fprintf(context.out, "chan %" PRId32 " gray rc=%" PRId32 " buf=%s\n", channel,
                                      answer.status, pointerText));
    if (!readGraySize(gray, answer)) {
        return nullptr;
    }
    printed(context.out, std::fprintf(context.out, "  dev w=%" PRId32 " h=%" PRId32 "\n", answer.width, answer.height));
    return gray;
}

// Asks the SDK what decideRun wants to know, in its order, then saves the pair when the decision
// says so. Gives the exit status.
int askAndSave(const SdkApi& sdk, const CaptureContext& context)
{
    RunAnswers answers;
    const std::uint8_t* gray = nullptr;  // the frame taken
    std::uint8_t* rgb = nullptr;
    std::size_t pixels = 0;
    std::size_t rgbBytes = 0;
    RunDecision decision = decideRun(answers);
    while (!runDecided(decision.outcome)) {
        if (decision.outcome == RunOutcome::AskGray) {
            GrayAnswer answer;
            gray = askGray(sdk, context, decision.channel, answer);
            addGrayAnswer(answers, answer);
        } else {
            // Both sides are in range, so these fit easily, and the size fits the SDK's 32-bit argument.
            pixels = static_cast<std::size_t>(decision.width) * static_cast<std::size_t>(decision.height);
            rgbBytes = pixels * 3U;
            rgb = static_cast<std::uint8_t*>(context.allocate(rgbBytes));
            if (rgb == nullptr) {
                std::fprintf(context.err, "ircapture: cannot allocate %llu bytes for the RGB24 image\n",
                             static_cast<unsigned long long>(rgbBytes));
                return kExitSaveFailed;
            }
            const std::int32_t status =
                sdk.MAG_GetOutputBMPdataRGB24(decision.channel, rgb, static_cast<std::int32_t>(rgbBytes), kRgb24Mode);
            printed(context.out, std::fprintf(context.out, "  RGB24 rc=%" PRId32 "\n", status));
            addRgb24Answer(answers, status);
        }
        decision = decideRun(answers);
    }
    int status = kExitOk;
    if (decision.outcome == RunOutcome::Saves) {
        if (saveImagePair(context.outputFolder, gray, pixels, rgb, rgbBytes, context.err)) {
            printed(context.out, std::fprintf(context.out, "  saved gray=%" PRId32 "x%" PRId32 " rgb\n", decision.width,
                                              decision.height));
        } else {
            status = kExitSaveFailed;
        }
    }
    std::free(rgb);
    return status;
}

}  // namespace

bool saveImagePair(const char* folder, const void* gray, std::size_t grayBytes, const void* rgb, std::size_t rgbBytes,
                   std::FILE* err, void (*betweenFiles)())
{
    // An SDK may have taken the folder the run holds (closed its descriptor and opened another
    // folder in its place): the files go where the run started, or nowhere.
    folder = platformCheckedFolder(folder);
    if (folder == nullptr) {
        std::fprintf(err,
                     "ircapture: cannot save %s or %s: the folder the run started in can no longer be reached "
                     "(the SDK closed the program's hold on it, and its path now leads elsewhere)\n",
                     kGrayFile, kRgbFile);
        return false;
    }
    // Held across both moves: another run saving here waits, so the pair stays one run's. When the
    // lock cannot be had (a folder we may write but not read), the files are saved all the same.
    const std::string lockFolder = *folder != '\0' ? std::string(folder) : std::string(".");
    void* lock = platformLockFolder(lockFolder.c_str());
    // An interrupt from here on takes effect once both files are in place (or have failed), so
    // that it never leaves this run's gray file beside an earlier run's RGB24 file. The wait for
    // the lock above stays interruptible.
    enterUncutStep();
    // Each file is attempted on its own, so that one failure does not cost the other file.
    const bool graySaved = saveOutput(folder, kGrayFile, gray, grayBytes, err);
    if (betweenFiles != nullptr) {
        betweenFiles();
    }
    const bool rgbSaved = saveOutput(folder, kRgbFile, rgb, rgbBytes, err);
    platformUnlockFolder(lock);
    leaveUncutStep();
    return graySaved && rgbSaved;
}

int runCapture(const SdkApi& sdk, const CaptureContext& context)
{
    g_reportError = 0;
    sdk.SetNewIRFrameDelegate(onIR);
    // The run goes on whatever Start says.
    printed(context.out, std::fprintf(context.out, "Start=%u\n", startStatus(sdk.Start())));
    context.wait(kStartWaitMs);

    const int status = askAndSave(sdk, context);

    sdk.Stop();
    printed(context.out, std::fprintf(context.out, "done\n"));
    // A lost file weighs more than a lost line: its status stays.
    return finishReport(context.out, context.err, "ircapture", status, kExitReportLost, g_reportError);
}
