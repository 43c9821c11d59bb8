/*
 * Works out from the disk, not from the SDK's answers, where a library is and why it could not be
 * loaded. findLoadFailure walks the search folders in order and, at the first copy it finds, hands
 * over to explainFound, which reads the file's kind and imports and picks one FAIL wording; when
 * no folder has a copy, it lists every folder searched as notes. findSdkFolder judges the fixed
 * SDK folder only when it is among the folders searched, and findCopiesHere warns about copies in
 * the current folder. Each result is a Judged without a subject, which the caller sets.
 */
#include "explain.h"

#include "sdk/library_file.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

std::string joinPath(const std::string& folder, const std::string& name)
{
    // u8path keeps UTF-8 folder and file names intact through the join and back to UTF-8.
    return (std::filesystem::u8path(folder) / std::filesystem::u8path(name)).u8string();
}

bool fileExists(const std::string& path)
{
    // Existence is tested by opening the file for reading, so a file that is there but cannot be
    // read counts as absent.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

std::string loadErrorText(const LoadRecord& load)
{
    // Code 0 gives the text alone; code 126 with text "x" gives "error 126: x".
    if (load.code == 0) {
        return load.text;
    }
    return "error " + std::to_string(load.code) + ": " + load.text;
}

Judged finding(Level level, const std::string& text, const std::string& hint = "")
{
    Judged made;
    made.level = level;
    made.text = text;
    made.hint = hint;
    return made;
}

// The libraries `path` imports that are in none of the folders searched, as "A.dll and B.dll".
// The system's virtual API-set names are no files and are left out.
std::string missingImports(const std::string& path, const std::vector<PlatformSearchFolder>& folders)
{
    std::vector<std::string> missing;
    for (const std::string& name : libraryImports(path.c_str())) {
        std::string lower = name;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // The prefix test runs on the lowercased name, so "API-MS-..." is skipped as well; rfind
        // at position 0 means "starts with".
        if (lower.rfind("api-ms-", 0) == 0 || lower.rfind("ext-ms-", 0) == 0) {
            continue;
        }
        bool present = false;
        for (const PlatformSearchFolder& entry : folders) {
            // Once a folder has the file, the short-circuit skips the remaining disk lookups.
            present = present || fileExists(joinPath(entry.path, name));
        }
        if (!present) {
            missing.push_back(name);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        // One name stands alone, two give "A and B", three give "A, B and C".
        text += (i == 0 ? "" : (i + 1 == missing.size() ? " and " : ", ")) + missing[i];
    }
    return text;
}

// A library found where the loader looks but not loaded: what kind of file it is, and why.
Judged explainFound(const std::string& found, const LoadRecord& load, const std::string& reason,
                    const std::vector<PlatformSearchFolder>& folders)
{
    const LibraryFileKind kind = readLibraryFileKind(found.c_str());
    char kindText[128];
    describeLibraryKind(kind, kindText, sizeof kindText);
    LibraryFileKind wanted;
    wanted.opened = true;
    wanted.format = platformLibraryFormat();
    wanted.machine = platformLibraryMachine();
    // The wanted kind is this program's own format, machine and pointer width (64 bits in a 64-bit
    // build), so the message names the kind that would load.
    wanted.bits = sizeof(void*) * 8U;
    char wantedText[128];
    describeLibraryKind(wanted, wantedText, sizeof wantedText);
    // The tests run from the plainest cause down: an unreadable kind, then the wrong kind, then a
    // start-up failure, then missing imports, then a general guess.
    if (kind.format == PlatformFileFormat::Unknown) {
        return finding(Level::Fail, "found " + found + ", but it is " + kindText + reason,
                       "the file is damaged or is not the SDK's: copy it again from the SDK");
    }
    if (!libraryKindLoadable(kind)) {
        return finding(Level::Fail,
                       "found " + found + ", but it is " + kindText + ", and ircapture needs " + wantedText + reason,
                       "install the SDK's 64-bit (x64) libraries in place of these");
    }
    const std::string missing = missingImports(found, folders);
    // A start-up failure code is blamed on the library's own start only when none of its imports
    // is missing; otherwise the missing imports are named instead.
    if (missing.empty() && platformLoadErrorIsStartFailure(load.code)) {
        return finding(Level::Fail,
                       "found " + found + ", " + kindText + ", but its start-up code failed as it was loaded" + reason,
                       "the SDK fails as it starts: is the camera's driver installed? If so, report it to the "
                       "camera's vendor");
    }
    if (!missing.empty()) {
        return finding(Level::Fail,
                       "found " + found + ", " + kindText + ", but it could not be loaded: it needs " + missing +
                           ", found in no folder searched" + reason,
                       "put " + missing + " beside it: keep every DLL that came with the SDK together");
    }
    return finding(Level::Fail,
                   "found " + found + ", " + kindText +
                       ", but it could not be loaded: most likely a library it needs is missing" + reason,
                   "keep every DLL that came with the SDK together with this one");
}

}  // namespace

Judged findSdkFolder(const std::vector<PlatformSearchFolder>& folders)
{
    const std::string folder = kSdkFolder;
    bool searched = false;
    for (const PlatformSearchFolder& entry : folders) {
        // Paths are compared as exact strings.
        searched = searched || entry.path == folder;
    }
    if (!searched) {
        // When the SDK folder is not among the folders searched, the result is a SKIP, not a WARN.
        return finding(Level::Skip, folder + " is not a full path on this system, so it is not searched");
    }
    std::error_code missing;
    // With the error_code form, a path that cannot be examined reads as "does not exist" instead
    // of throwing.
    if (!std::filesystem::is_directory(std::filesystem::u8path(folder), missing)) {
        return finding(Level::Warn,
                       folder + " does not exist; the libraries can only come from the other folders searched");
    }
    const bool thermal = fileExists(joinPath(folder, kThermalLibrary));
    const bool core = fileExists(joinPath(folder, kCoreLibrary));
    if (thermal && core) {
        return finding(Level::Ok, folder + " holds " + kThermalLibrary + " and " + kCoreLibrary);
    }
    if (thermal || core) {
        return finding(Level::Warn, folder + " holds " + (thermal ? kThermalLibrary : kCoreLibrary) + " but not " +
                                        (thermal ? kCoreLibrary : kThermalLibrary));
    }
    return finding(Level::Warn, folder + " exists but holds neither " + kThermalLibrary + " nor " + kCoreLibrary);
}

Judged findLoadFailure(const char* library, const LoadRecord& load, const std::vector<PlatformSearchFolder>& folders)
{
    // This is added to the end of every wording, for example " (error 126: x)".
    const std::string reason = " (" + loadErrorText(load) + ")";
    for (const PlatformSearchFolder& entry : folders) {
        const std::string path = joinPath(entry.path, library);
        // Only the first folder in search order that holds the file is explained, since that is
        // the copy the search order reaches first.
        if (fileExists(path)) {
            return explainFound(path, load, reason, folders);
        }
    }
    bool sdkFolderSearched = false;
    for (const PlatformSearchFolder& entry : folders) {
        sdkFolderSearched = sdkFolderSearched || entry.path == kSdkFolder;
    }
    const std::string where = sdkFolderSearched ? kSdkFolder : "one of the folders searched";
    // A copy in the current folder is the commonest mistake: say what to do with it.
    Judged made =
        finding(Level::Fail, "not found in any folder searched" + reason,
                fileExists(library)
                    ? std::string("move ") + library +
                          " and the DLLs beside it from the current folder, which is never searched, into " + where
                    : "put the SDK's libraries, with every DLL that came with them, into " + where);
    // Notes are numbered from 1 in search order, for example "searched 1: <path> (<why>)".
    for (std::size_t i = 0; i < folders.size(); ++i) {
        made.notes.push_back("searched " + std::to_string(i + 1) + ": " + folders[i].path + " (" + folders[i].why +
                             ")");
    }
    return made;
}

bool findCopiesHere(const std::vector<PlatformSearchFolder>& folders, Judged& found)
{
    std::vector<std::string> here;
    for (const char* library : kLibraries) {
        if (fileExists(library)) {
            here.emplace_back(library);
        }
    }
    if (here.empty()) {
        return false;
    }
    // The current folder may be one that is searched, such as the program's own.
    for (const PlatformSearchFolder& entry : folders) {
        std::error_code ignored;
        // When the current folder is one that is searched, copies there are loaded normally, so
        // there is no warning. A folder that cannot be compared counts as not being the current
        // one.
        if (std::filesystem::equivalent(entry.path, ".", ignored)) {
            return false;
        }
    }
    // The warning names at most the first two copies found.
    std::string names = here[0];
    if (here.size() > 1) {
        names += " and " + here[1];
    }
    found = finding(Level::Warn, "holds " + names + ", but ircapture never loads a library from the current folder");
    return true;
}
