// Saving a file so that a reader never sees it half-written: the bytes go to a temporary file in
// the same folder, which is then moved over the final name in one step. Used by every program
// of the project that writes an output file.
#pragma once

#include <cstddef>

// Writes `size` bytes to `path` through a temporary file beside it that is then moved over `path`.
// Returns true when `path` holds exactly these bytes. On failure the temporary file is removed, an
// existing `path` is left as it was, and `reason` holds the system's reason, without a line end.
bool saveFile(const char* path, const void* data, std::size_t size, char* reason, std::size_t reasonSize);
