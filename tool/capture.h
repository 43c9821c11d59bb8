// One capture run: start the SDK, wait, take the first gray frame of the channels with its RGB24
// image, save both, stop the SDK (the facts in sdk/contract.h, the rules in sdk/decision.h). Kept
// apart from main so that it can be driven with a stand-in SDK and without the real wait.
#pragma once

#include "sdk/sdk_api.h"

#include <cstddef>
#include <cstdio>

constexpr int kExitOk = 0;          // every run that got the SDK going and lost no file
constexpr int kExitNoSdk = 1;       // the SDK could not be bound
constexpr int kExitSaveFailed = 2;  // a frame was taken but not saved in full
constexpr int kExitReportLost = 3;  // all went as for 0, but a report line could not be written

// What the run uses besides the SDK; main passes the real ones, tests their own.
struct CaptureContext {
    std::FILE* out;                        // the report
    std::FILE* err;                        // one line per failure
    void (*wait)(unsigned milliseconds);   // the pause after Start
    void* (*allocate)(std::size_t bytes);  // the RGB24 buffer, released with std::free
    // Where the files go: a full path ending in a separator, resolved before the SDK was loaded,
    // so that an SDK that changes the current folder cannot move them. Empty: the current folder.
    const char* outputFolder = "";
};

// Runs the capture with an already bound SDK and gives the exit status: kExitOk, or
// kExitSaveFailed when the RGB24 buffer could not be had or a file was not written in full, or
// else kExitReportLost when a report line could not be written (one line on `err` says why).
int runCapture(const SdkApi& sdk, const CaptureContext& context);

// Saves the gray and the RGB24 file into `folder` (as in CaptureContext, made sure still to lead
// there with platformCheckedFolder; when it cannot be reached, neither file is saved) while holding
// the folder's lock, so that two runs in one folder leave both files of one run, never a mix. Each
// file is still attempted on its own; a failure is one line on `err`. `betweenFiles`, when set,
// is called between the two saves (for the tests). True when both were saved.
bool saveImagePair(const char* folder, const void* gray, std::size_t grayBytes, const void* rgb, std::size_t rgbBytes,
                   std::FILE* err, void (*betweenFiles)() = nullptr);
