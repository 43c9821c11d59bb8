// Fuzzes the reading of a library file's own bytes, which ircapture-check does for any file that
// stands where the SDK should be: its kind (format, machine, bits) and the names of the libraries it
// imports. Any input may give "not a library"; none may read outside the bytes.
#include "sdk/library_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const LibraryFileKind kind = libraryKindOfHeader(data, size);
    char text[256];
    describeLibraryKind(kind, text, sizeof text);
    static_cast<void>(libraryKindLoadable(kind));
    const std::vector<std::string> imports = peImportsOfImage(data, size);
    // Only a Windows library has imports.
    if (!imports.empty() && kind.format != PlatformFileFormat::Pe) {
        std::fprintf(stderr, "imports read from %s\n", text);
        std::abort();
    }
    return 0;
}
