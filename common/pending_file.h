// The temporary file this process is writing, remembered so that an interrupt (common/ending.h)
// removes it before the process ends, instead of leaving it behind for good. Used by every program
// of the project that saves files through saveFile.
#pragma once

// Within an uncut step (enterUncutStep): remember the file (a path that does not fit is not
// remembered and gives false) or forget it.
bool rememberPendingFile(const char* path);
void forgetPendingFile();
