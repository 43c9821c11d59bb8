// What the simulated camera does at a time after Start, for a caller that watches it for long: a
// drop-out (no frames for a while), a leak (memory taken and never given back, every second), a
// warm-up (memory and threads taken once, as an ordinary camera does), a picture that freezes, and
// a crash on the camera's own thread. Times in milliseconds after Start;
// -1 where the setting is not given.
#pragma once

#include <cstdint>

struct Timeline {
    long long dropoutAtMs = -1;  // SIMCAM_DROPOUT=T:D, in seconds: no frame from T for D
    long long dropoutForMs = 0;
    int leakMbPerSecond = 0;    // SIMCAM_LEAK_MB=K: K MB (10^6 bytes) a second
    long long warmUpAtMs = -1;  // SIMCAM_WARMUP=MB:THREADS:AT, AT in milliseconds: MB taken and
    int warmUpMb = 0;           // THREADS idle threads started, once
    int warmUpThreads = 0;
    long long freezeAtMs = -1;     // SIMCAM_FREEZE_AFTER=T
    long long crashAtMs = -1;      // SIMCAM_CRASH_AFTER=T
    long long firstFrameAtMs = 0;  // SIMCAM_FIRST_FRAME_AFTER=MS: no channel has a frame before it
};

// Start, from which the times count; the milliseconds since.
void timelineBegin();
long long timelineMs();

// Whether a channel offers its frame at `ms` after Start: not while the camera starts.
bool timelineOffers(const Timeline& timeline, long long ms);
// Whether the camera makes a frame at `ms` after Start.
bool timelineDelivers(const Timeline& timeline, long long ms);
// The camera's thread at `ms` after Start: the leak taken up to then, the warm-up and the crash
// when they are due.
void timelineStep(const Timeline& timeline, long long ms);
// Whether the picture is frozen at `ms` after Start, and the frame it then shows for ever.
bool timelineFrozen(const Timeline& timeline, long long ms, int framesPerSecond, std::uint32_t& frame);
