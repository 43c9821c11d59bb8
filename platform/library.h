// Loading the SDK's libraries, and what ircapture-check needs to see of the loader: the folder
// added to the search, the exports, why a load failed, where a loaded library came from, the
// folders searched and the format and machine of the libraries this process can load.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A generic function pointer: an export is found as this and cast to its real type by the caller.
using PlatformProc = void (*)();

// Adds one folder to the places searched by platformLoadLibrary. A failure is not reported:
// the libraries are still looked for by name. On Linux a folder that is not an absolute path
// is ignored, and the loader's own search (LD_LIBRARY_PATH and the system folders) decides.
void platformAddLibraryFolder(const char* folder);

// Loads a library by bare file name. Gives its handle, or null when it cannot be loaded.
// The current directory is not searched.
void* platformLoadLibrary(const char* fileName);

// Gives the address of the export with exactly this name, or null when there is none.
PlatformProc platformFindExport(void* library, const char* name);

// The executable formats a library file can have, and the machines it can be built for.
enum class PlatformFileFormat { Unknown, Pe, Elf };
constexpr unsigned kMachineX86 = 1;
constexpr unsigned kMachineX64 = 2;
constexpr unsigned kMachineArm = 3;
constexpr unsigned kMachineArm64 = 4;
constexpr unsigned kMachineOther = 5;

// The format and machine of the libraries this process can load: PE x64 for ircapture.exe.
PlatformFileFormat platformLibraryFormat();
unsigned platformLibraryMachine();

// Why the last platformLoadLibrary on this thread failed: the system's error code (0 where there
// is none, as with dlopen) and its text, on one line. Call it straight after the failed load.
void platformLastLoadError(unsigned long& code, char* text, std::size_t textSize);

// Whether a load failed with that error code (platformLastLoadError) because the library's own
// start-up code failed or crashed: Windows' ERROR_DLL_INIT_FAILED, and the access violation Wine
// reports for a crash there. Never on Linux, where the loader gives no code.
bool platformLoadErrorIsStartFailure(unsigned long code);

// The full path of the file a loaded library came from. False when the system cannot say.
bool platformLibraryPath(void* library, char* path, std::size_t pathSize);

// What a library file's version resource says of it (Properties > Details): the fixed part's file
// and product versions, and the product name (UTF-8; empty when it names none) from the string table
// in the language and code page its translation table names first. False when the file has no
// version resource that can be read, and always on Linux. On Windows it is built into
// ircapture-check alone (library_version_win32.cpp), the only program that imports version.dll.
struct PlatformFileVersion {
    unsigned fileVersion[4] = {};
    unsigned productVersion[4] = {};
    std::string productName;
};
bool platformFileVersion(const char* path, PlatformFileVersion& version);

// The folders the system searches, in order, for a library loaded by bare file name after
// platformAddLibraryFolder(folder), each with a short note of why it is searched ("program
// folder", "PATH", ...). Folders that do not exist are listed too: they are still searched.
struct PlatformSearchFolder {
    std::string path;
    std::string why;
};
std::vector<PlatformSearchFolder> platformLibrarySearchFolders(const char* folder);
