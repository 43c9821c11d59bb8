// The Linux stand-in for the Windows loader: dlopen/dlsym, and what the loader tells of its search.
#include "platform/library.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The one extra folder, as Windows keeps it for SetDllDirectoryA.
std::string g_libraryFolder;

}  // namespace

void platformAddLibraryFolder(const char* folder)
{
    // A Windows folder such as "C:\..." is not an absolute path here; searching it relative to
    // the current directory would be wrong, so it is dropped and the loader's search decides.
    if (folder != nullptr && folder[0] == '/') {
        g_libraryFolder = folder;
    } else {
        g_libraryFolder.clear();
    }
}

void* platformLoadLibrary(const char* fileName)
{
    if (!g_libraryFolder.empty()) {
        const std::string path = g_libraryFolder + "/" + fileName;
        if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            return handle;
        }
    }
    // A name without a slash makes dlopen search LD_LIBRARY_PATH and the system folders,
    // never the current directory.
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

PlatformProc platformFindExport(void* library, const char* name)
{
    void* address = dlsym(library, name);
    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    PlatformProc proc = nullptr;
    static_assert(sizeof proc == sizeof address, "function and data pointers differ in size");
    std::memcpy(&proc, &address, sizeof proc);
    return proc;
}

PlatformFileFormat platformLibraryFormat()
{
    return PlatformFileFormat::Elf;
}

unsigned platformLibraryMachine()
{
#if defined(__x86_64__)
    return kMachineX64;
#elif defined(__aarch64__)
    return kMachineArm64;
#elif defined(__i386__)
    return kMachineX86;
#elif defined(__arm__)
    return kMachineArm;
#else
    return kMachineOther;
#endif
}

void platformLastLoadError(unsigned long& code, char* text, std::size_t textSize)
{
    // dlopen keeps no error number, only its text, which names the file and the reason.
    code = 0;
    const char* reason = dlerror();
    std::snprintf(text, textSize, "%s", reason != nullptr ? reason : "no reason given");
}

bool platformLoadErrorIsStartFailure(unsigned long /*code*/)
{
    return false;
}

bool platformLibraryPath(void* library, char* path, std::size_t pathSize)
{
    link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
        return false;
    }
    // The loader keeps the name as it found it; the full path is what helps.
    char* full = realpath(map->l_name, nullptr);
    const int length = std::snprintf(path, pathSize, "%s", full != nullptr ? full : map->l_name);
    std::free(full);
    return length > 0 && static_cast<std::size_t>(length) < pathSize;
}

bool platformFileVersion(const char* /*path*/, PlatformFileVersion& /*version*/)
{
    return false;
}

std::vector<PlatformSearchFolder> platformLibrarySearchFolders(const char* folder)
{
    std::vector<PlatformSearchFolder> folders;
    if (folder != nullptr && folder[0] == '/') {
        folders.push_back({folder, "SDK folder"});
    }
    // The loader's own list for a bare name: LD_LIBRARY_PATH, the program's run path, the system folders.
    void* self = dlopen(nullptr, RTLD_NOW);
    Dl_serinfo size{};
    if (self == nullptr || dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0 || size.dls_size < sizeof size) {
        return folders;
    }
    std::vector<unsigned char> memory(size.dls_size);
    auto* info = reinterpret_cast<Dl_serinfo*>(memory.data());
    std::memcpy(info, &size, sizeof size);
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, info) != 0 || dlinfo(self, RTLD_DI_SERINFO, info) != 0) {
        return folders;
    }
    // The loader marks every folder alike, so those of LD_LIBRARY_PATH are told apart by name.
    std::vector<std::string> environmentPath;
    if (const char* variable = std::getenv("LD_LIBRARY_PATH")) {
        const std::string text = variable;
        std::size_t begin = 0;
        while (begin <= text.size()) {
            std::size_t end = text.find_first_of(":;", begin);
            if (end == std::string::npos) {
                end = text.size();
            }
            environmentPath.push_back(text.substr(begin, end - begin));
            begin = end + 1;
        }
    }
    bool cacheListed = false;
    for (unsigned i = 0; i < info->dls_cnt; ++i) {
        const Dl_serpath& entry = info->dls_serpath[i];
        std::string path = entry.dls_name;
        while (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        bool fromEnvironment = false;
        for (const std::string& item : environmentPath) {
            fromEnvironment = fromEnvironment || item == path || item == std::string(entry.dls_name);
        }
        if (fromEnvironment && !cacheListed) {
            folders.push_back({path, "LD_LIBRARY_PATH"});
            continue;
        }
        // The cache of ldconfig is read after LD_LIBRARY_PATH, before the system's folders.
        if (!cacheListed) {
            folders.push_back({"/etc/ld.so.cache", "the system's library cache"});
            cacheListed = true;
        }
        folders.push_back({path, "system folder"});
    }
    return folders;
}
