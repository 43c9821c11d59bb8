// platformFileVersion, apart from library_win32.cpp so that only the program that asks for it,
// ircapture-check, imports version.dll.
#include "library.h"

#include "win32.h"

#include <winver.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

// A value of the version block: its address and length, or false when the block has none.
bool versionValue(const std::vector<unsigned char>& block, const wchar_t* key, const void*& value, UINT& length)
{
    void* found = nullptr;
    length = 0;
    if (VerQueryValueW(block.data(), key, &found, &length) == 0 || found == nullptr) {
        return false;
    }
    value = found;
    return true;
}

// The product name in the string table for `language` and `codePage`, as UTF-8; empty when there is none.
std::string productName(const std::vector<unsigned char>& block, unsigned language, unsigned codePage)
{
    wchar_t key[64];
    std::swprintf(key, sizeof key / sizeof key[0], L"\\StringFileInfo\\%04x%04x\\ProductName", language, codePage);
    const void* value = nullptr;
    UINT units = 0;
    if (!versionValue(block, key, value, units) || units == 0) {
        return std::string();
    }
    const wchar_t* text = static_cast<const wchar_t*>(value);
    const int wide = static_cast<int>(wcsnlen(text, units));
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, wide, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return std::string();
    }
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, wide, &utf8[0], size, nullptr, nullptr);
    return utf8;
}

// The four numbers of a version held in two DWORDs, most significant first.
void versionNumbers(DWORD high, DWORD low, unsigned* numbers)
{
    numbers[0] = HIWORD(high);
    numbers[1] = LOWORD(high);
    numbers[2] = HIWORD(low);
    numbers[3] = LOWORD(low);
}

}  // namespace

bool platformFileVersion(const char* path, PlatformFileVersion& version)
{
    // The path comes from the system's narrow calls (platformLibraryPath), in the process's code page.
    const int pathUnits = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (pathUnits <= 0) {
        return false;
    }
    std::wstring widePath(static_cast<std::size_t>(pathUnits), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path, -1, &widePath[0], pathUnits);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(widePath.c_str(), &ignored);
    if (size == 0) {
        return false;
    }
    std::vector<unsigned char> block(size);
    const void* value = nullptr;
    UINT length = 0;
    if (GetFileVersionInfoW(widePath.c_str(), 0, size, block.data()) == 0 ||
        !versionValue(block, L"\\", value, length) || length < sizeof(VS_FIXEDFILEINFO)) {
        return false;
    }
    const VS_FIXEDFILEINFO* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    versionNumbers(fixed->dwFileVersionMS, fixed->dwFileVersionLS, version.fileVersion);
    versionNumbers(fixed->dwProductVersionMS, fixed->dwProductVersionLS, version.productVersion);
    // Each entry of the translation table is a language and a code page, each a WORD.
    if (versionValue(block, L"\\VarFileInfo\\Translation", value, length) && length >= 2 * sizeof(WORD)) {
        const WORD* first = static_cast<const WORD*>(value);
        version.productName = productName(block, first[0], first[1]);
        return true;
    }
    // Without one, the tables most files carry: US English in Unicode (as Visual Studio's template
    // writes it) or in the Western code page, then language-neutral Unicode.
    const unsigned tables[][2] = {{0x0409, 1200}, {0x0409, 1252}, {0x0000, 1200}};
    for (const auto& table : tables) {
        version.productName = productName(block, table[0], table[1]);
        if (!version.productName.empty()) {
            break;
        }
    }
    return true;
}
