// What a library file is, read from its own header: the format (Windows PE or Linux ELF), the
// machine it was built for and whether it is 32- or 64-bit. Used to say why a library that is
// there could not be loaded.
#pragma once

#include "platform/library.h"

#include <cstddef>
#include <string>
#include <vector>

struct LibraryFileKind {
    bool opened = false;  // the file could be read at all
    PlatformFileFormat format = PlatformFileFormat::Unknown;
    unsigned machine = kMachineOther;  // kMachine..., meaningful for PE and ELF only
    unsigned bits = 0;                 // 32 or 64; 0 when unknown
};

// Reads the header of the file at `path`.
LibraryFileKind readLibraryFileKind(const char* path);

// The same from the first bytes of a file, as many as there are.
LibraryFileKind libraryKindOfHeader(const unsigned char* bytes, std::size_t size);

// Whether this process can load a library of this kind.
bool libraryKindLoadable(const LibraryFileKind& kind);

// Plain words for the kind, e.g. "a 32-bit x86 Windows library" or "not a library at all".
void describeLibraryKind(const LibraryFileKind& kind, char* text, std::size_t textSize);

// The libraries a Windows library imports, by the names in its import table, in order. Empty for
// other files and for a table that cannot be read; a damaged file gives what could be read safely.
std::vector<std::string> libraryImports(const char* path);
std::vector<std::string> peImportsOfImage(const unsigned char* bytes, std::size_t size);

// What a library file tells of itself for a support request: its size, when it was linked (from its
// header) and its version resource (from the system: platformFileVersion).
struct LibraryDetails {
    bool opened = false;  // the file could be read at all
    unsigned long long size = 0;
    unsigned long linkTime = 0;  // seconds since 1970 (UTC) from a Windows library's header; 0: none
    bool versioned = false;      // the version resource could be read
    PlatformFileVersion version;
};
LibraryDetails readLibraryDetails(const char* path);

// One line of plain words, e.g. "file version 1.0.0.0, product version 1.0.0.0, product name
// \"...\", 123904 bytes, linked 2026-12-12 21:53:04 UTC", or "no version resource, ...".
std::string describeLibraryDetails(const LibraryDetails& details);
