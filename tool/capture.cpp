#include "capture.h"

#include "common/pending_file.h"
#include "common/report.h"
#include "common/save_file.h"
#include "platform/platform.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <string>

namespace {

// The first failure to write the report, kept to be told at the end: the run goes on regardless,
// because the files matter more than the lines about them.
int g_reportError = 0;

// Notes the result of a printf on the report.
void noteReport(int result)
{
    if (result < 0 && g_reportError == 0) {
        g_reportError = errno != 0 ? errno : EIO;
    }
}

// Flushes the report and notes a failure.
void flushReport(std::FILE* out)
{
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

bool sideInRange(std::int32_t side)
{
    return side >= kMinSide && side <= kMaxSide;
}

// Asks for the RGB24 image of the frame's channel and saves both images. Gives the exit status.
int saveFrame(const SdkApi& sdk, const CaptureContext& context, std::int32_t channel, const std::uint8_t* gray,
              std::int32_t width, std::int32_t height)
{
    // Both sides are 1..999, so these fit easily, and the size fits the SDK's 32-bit argument.
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t rgbBytes = pixels * 3U;
    auto* rgb = static_cast<std::uint8_t*>(context.allocate(rgbBytes));
    if (rgb == nullptr) {
        std::fprintf(context.err, "ircapture: cannot allocate %llu bytes for the RGB24 image\n",
                     static_cast<unsigned long long>(rgbBytes));
        return kExitSaveFailed;
    }
    const std::int32_t rgbStatus = sdk.MAG_GetOutputBMPdataRGB24(channel, rgb, static_cast<std::int32_t>(rgbBytes), 1);
    noteReport(std::fprintf(context.out, "  RGB24 rc=%" PRId32 "\n", rgbStatus));
    int status = kExitOk;
    if (rgbStatus != 0) {
        if (saveImagePair(context.outputFolder, gray, pixels, rgb, rgbBytes, context.err)) {
            noteReport(std::fprintf(context.out, "  saved gray=%" PRId32 "x%" PRId32 " rgb\n", width, height));
        } else {
            status = kExitSaveFailed;
        }
    }
    std::free(rgb);
    return status;
}

// Scans the channels in order and handles the first frame found. Gives the exit status.
int scanChannels(const SdkApi& sdk, const CaptureContext& context)
{
    for (std::int32_t channel = kFirstChannel; channel <= kLastChannel; ++channel) {
        std::int32_t scratch = 0;
        std::uint8_t* gray = nullptr;
        const std::int32_t grayStatus = sdk.MAG_GetOutputBMPdata(channel, &scratch, &gray);
        char pointerText[17];
        formatPointer(gray, pointerText);
        noteReport(std::fprintf(context.out, "chan %" PRId32 " gray rc=%" PRId32 " buf=%s\n", channel, grayStatus,
                                pointerText));
        if (grayStatus == 0 || gray == nullptr) {
            continue;
        }
        // The first frame found ends the scan, whatever becomes of it.
        const std::int32_t width = readGrayWidth(gray);
        const std::int32_t height = readGrayHeight(gray);
        noteReport(std::fprintf(context.out, "  dev w=%" PRId32 " h=%" PRId32 "\n", width, height));
        if (!sideInRange(width) || !sideInRange(height)) {
            return kExitOk;
        }
        return saveFrame(sdk, context, channel, gray, width, height);
    }
    return kExitOk;
}

}  // namespace

bool saveImagePair(const char* folder, const void* gray, std::size_t grayBytes, const void* rgb, std::size_t rgbBytes,
                   std::FILE* err, void (*betweenFiles)())
{
    // Held across both moves: another run saving here waits, so the pair stays one run's. When the
    // lock cannot be had (a folder we may write but not read), the files are saved all the same.
    const std::string lockFolder = *folder != '\0' ? std::string(folder) : std::string(".");
    void* lock = platformLockFolder(lockFolder.c_str());
    // An interrupt from here on takes effect once both files are in place (or have failed), so
    // that it never leaves this run's gray file beside an earlier run's RGB24 file. The wait for
    // the lock above stays interruptible.
    enterPendingStep();
    // Each file is attempted on its own, so that one failure does not cost the other file.
    const bool graySaved = saveOutput(folder, kGrayFile, gray, grayBytes, err);
    if (betweenFiles != nullptr) {
        betweenFiles();
    }
    const bool rgbSaved = saveOutput(folder, kRgbFile, rgb, rgbBytes, err);
    platformUnlockFolder(lock);
    leavePendingStep();
    return graySaved && rgbSaved;
}

void formatPointer(const void* pointer, char (&text)[17])
{
    static const char digits[] = "0123456789abcdef";
    std::uint64_t value = reinterpret_cast<std::uintptr_t>(pointer);
    for (int i = 15; i >= 0; --i) {
        text[i] = digits[value & 0xFU];
        value >>= 4U;
    }
    text[16] = '\0';
}

int runCapture(const SdkApi& sdk, const CaptureContext& context)
{
    g_reportError = 0;
    sdk.SetNewIRFrameDelegate(onIR);
    // Only the low byte of Start's result is a status; the run goes on whatever it says.
    const unsigned startStatus = static_cast<unsigned>(sdk.Start()) & 0xFFU;
    noteReport(std::fprintf(context.out, "Start=%u\n", startStatus));
    // The start line must be out before the pause, for whoever watches the console.
    flushReport(context.out);
    context.wait(kStartWaitMs);

    const int status = scanChannels(sdk, context);

    // Out before Stop, so that an SDK that hangs or crashes there cannot take the report with it.
    flushReport(context.out);
    sdk.Stop();
    noteReport(std::fprintf(context.out, "done\n"));
    // A lost file weighs more than a lost line: its status stays.
    return finishReport(context.out, context.err, "ircapture", status, kExitReportLost, g_reportError);
}
