// Saving a file so that a reader never sees it half-written: the bytes go to a temporary file in
// the same folder, which is then moved over the final name in one step. Used by every program
// of the project that writes an output file.
#pragma once

#include <cstddef>
#include <string>

// Writes `size` bytes to `path` through a temporary file beside it that is then moved over `path`.
// `path` must name a regular file or nothing: anything else under the name (a folder, a pipe, a
// device, a socket, a link to nothing) is refused before a byte is written, with the reason ("it is
// a folder"), and left as it is. A link is followed: the file it leads to is the one replaced, from
// a temporary file beside that file, and the link stays a link.
// Returns true when `path` holds exactly these bytes and both they and the new name are on the
// device (fsync of the file and, natively, of the folder; on Windows FlushFileBuffers and a
// write-through move). On failure `reason` holds the system's reason, without a line end, and the
// temporary file is removed; an existing `path` is left as it was, except when only the final
// flush of the folder failed: `path` then already holds the new bytes, which may not survive a
// power cut.
//
// The temporary file is "ircapture-" + 16 unpredictable hex digits + ".tmp" in the replaced file's
// folder (short, so that any name the system takes can be saved), created only if no
// file, folder or link of that name exists (another name is tried on a clash), so that a link
// planted beside the output is never followed and two processes never share one. With
// installEnding (common/ending.h), an interrupt removes it.
bool saveFile(const char* path, const void* data, std::size_t size, char* reason, std::size_t reasonSize);

// Whether saveFile would take `path` as it stands now (a regular file, a link to one, or nothing, in
// a folder where a new file can be made: its temporary file is made there and removed), else false
// with the same reason saveFile would give: for a program to refuse such a name before its work,
// rather than after it.
bool canSaveTo(const char* path, char* reason, std::size_t reasonSize);

// Ways into saveFile for the tests; the program uses the defaults.
struct SaveHooks {
    // Gives the bytes of the temporary name's unpredictable part (platformRandomBytes).
    void (*randomBytes)(void* bytes, std::size_t size) = nullptr;
    // Called with the temporary file's path once it exists and is remembered for an interrupt,
    // before anything is written to it.
    void (*afterCreate)(const char* temporaryPath) = nullptr;
};
constexpr std::size_t kTemporaryRandomBytes = 8;
constexpr int kTemporaryNameAttempts = 16;

bool saveFileWith(const char* path, const void* data, std::size_t size, char* reason, std::size_t reasonSize,
                  const SaveHooks& hooks);

// The temporary file's path beside `path` for these random bytes.
std::string temporaryPathFor(const char* path, const unsigned char (&random)[kTemporaryRandomBytes]);
