// What ircapture-check finds on disk, apart from the SDK's own answers: the SDK folder, why a
// library that did not load failed (where it is, what kind of file, which of its imports is
// missing), and copies in the current folder, which is never searched.
#pragma once

#include "check/judge/wording.h"
#include "platform/library.h"

#include <string>
#include <vector>

Judged findSdkFolder(const std::vector<PlatformSearchFolder>& folders);
Judged findLoadFailure(const char* library, const LoadRecord& load, const std::vector<PlatformSearchFolder>& folders);
// False when the current folder holds no copy of a library (or is searched itself).
bool findCopiesHere(const std::vector<PlatformSearchFolder>& folders, Judged& found);
