// The temporary file this process is writing, remembered so that an interrupt (Ctrl+C, SIGTERM,
// the console closed) removes it before the process ends, instead of leaving it behind for good.
// Used by every program of the project that saves files through saveFile.
#pragma once

// Makes an interrupt remove the remembered temporary file and then end the process as the
// interrupt would have without it: natively by the signal (SIGINT, SIGTERM, SIGHUP), on Windows
// with 130 (Ctrl+C) or 143 (the console closed). Call once, early in main.
void installInterruptCleanup();

// Brackets a step that an interrupt must not cut in two (creating the file and remembering it;
// moving it and forgetting it; saving a pair of files). An interrupt that comes meanwhile takes
// effect at the leave of the outermost step. Steps nest within a thread; a step on another thread
// waits until this one has ended.
void enterPendingStep();
void leavePendingStep();

// Between enter and leave: remember the file (a path that does not fit is not remembered and
// gives false) or forget it.
bool rememberPendingFile(const char* path);
void forgetPendingFile();
