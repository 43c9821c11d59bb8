// What ircapture-check finds on disk, apart from the SDK's own answers: the SDK folder, why a
// library that did not load failed (where it is, what kind of file, which of its imports is
// missing), and copies in the current folder, which is never searched.
#pragma once

#include "check/record.h"
#include "platform/library.h"

#include <string>
#include <vector>

enum class Level { Ok, Warn, Fail, Skip };

// One check's finding: its level, its text, what to try (for a FAIL) and lines that follow it.
struct Finding {
    Level level = Level::Ok;
    std::string text;
    std::string hint;
    std::vector<std::string> notes;
};

Finding findSdkFolder(const std::vector<PlatformSearchFolder>& folders);
Finding findLoadFailure(const char* library, const LoadRecord& load, const std::vector<PlatformSearchFolder>& folders);
// False when the current folder holds no copy of a library (or is searched itself).
bool findCopiesHere(const std::vector<PlatformSearchFolder>& folders, Finding& found);
