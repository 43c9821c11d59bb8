// Reading what a library file is from its header: the formats and machines the check names, and
// headers that are short, damaged or point outside the file; what it tells of itself for a support
// request.
#include "common/version.h"
#include "sdk/library_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> peHeader(unsigned machine, unsigned magic)
{
    std::vector<unsigned char> bytes(0x200, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = 0x80;  // the PE header's offset
    std::memcpy(&bytes[0x80], "PE\0\0", 4);
    bytes[0x84] = static_cast<unsigned char>(machine & 0xFFU);
    bytes[0x85] = static_cast<unsigned char>(machine >> 8U);
    bytes[0x98] = static_cast<unsigned char>(magic & 0xFFU);
    bytes[0x99] = static_cast<unsigned char>(magic >> 8U);
    return bytes;
}

std::vector<unsigned char> elfHeader(unsigned char elfClass, unsigned char order, unsigned machine)
{
    std::vector<unsigned char> bytes(64, 0);
    const unsigned char ident[] = {0x7F, 'E', 'L', 'F', elfClass, order, 1};
    std::memcpy(bytes.data(), ident, sizeof ident);
    bytes[16] = 3;
    const unsigned char high = static_cast<unsigned char>(machine >> 8U);
    const unsigned char low = static_cast<unsigned char>(machine & 0xFFU);
    bytes[18] = order == 2 ? high : low;
    bytes[19] = order == 2 ? low : high;
    return bytes;
}

std::string described(const LibraryFileKind& kind)
{
    char text[160];
    describeLibraryKind(kind, text, sizeof text);
    return text;
}

TEST(LibraryFile, NamesFormatMachineAndWidth)
{
    std::vector<unsigned char> farHeader = peHeader(0x8664, 0x20B);
    farHeader[0x3C] = 0xF0;  // e_lfanew 0xFFFFFFF0: far past the end of the file
    farHeader[0x3D] = 0xFF;
    farHeader[0x3E] = 0xFF;
    farHeader[0x3F] = 0xFF;
    std::vector<unsigned char> cutHeader = peHeader(0x8664, 0x20B);
    cutHeader.resize(0x90);  // the PE signature is there, the optional header is not
    const std::string text = "This is not a library.\n";
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        std::string description;
    } cases[] = {
        {"PE x64", peHeader(0x8664, 0x20B), "a 64-bit x64 Windows library"},
        {"PE x86", peHeader(0x14C, 0x10B), "a 32-bit x86 Windows library"},
        {"PE ARM64", peHeader(0xAA64, 0x20B), "a 64-bit ARM64 Windows library"},
        {"PE ARM Thumb", peHeader(0x1C4, 0x10B), "a 32-bit ARM Windows library"},
        {"PE for another machine", peHeader(0x0200, 0x20B), "a 64-bit Windows library for an unknown machine"},
        {"PE without optional-header magic", peHeader(0x8664, 0), "a Windows library for x64"},
        {"ELF 64-bit x86-64", elfHeader(2, 1, 62), "a 64-bit x64 Linux library"},
        {"ELF 32-bit x86", elfHeader(1, 1, 3), "a 32-bit x86 Linux library"},
        {"ELF 64-bit AArch64, big-endian", elfHeader(2, 2, 183), "a 64-bit ARM64 Linux library"},
        {"text", std::vector<unsigned char>(text.begin(), text.end()),
         "not a library at all (neither a Windows nor a Linux library header)"},
        {"empty", {}, "not a library at all (neither a Windows nor a Linux library header)"},
        {"MZ alone", {'M', 'Z'}, "not a library at all (neither a Windows nor a Linux library header)"},
        {"PE header offset past the end", farHeader,
         "not a library at all (neither a Windows nor a Linux library header)"},
        {"PE header cut short", cutHeader, "not a library at all (neither a Windows nor a Linux library header)"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Copied to a block of its own size, so that a read past the end is seen by the sanitizers.
        std::vector<unsigned char> exact(test.bytes);
        const LibraryFileKind kind = libraryKindOfHeader(exact.data(), exact.size());
        EXPECT_EQ(described(kind), test.description);
    }
}

TEST(LibraryFile, OnlyThisProcessesOwnKindIsLoadable)
{
#if defined(_WIN32)
    const std::vector<unsigned char> own = peHeader(0x8664, 0x20B);
    const std::vector<unsigned char> other = elfHeader(2, 1, 62);
#else
    const std::vector<unsigned char> own = elfHeader(2, 1, 62);
    const std::vector<unsigned char> other = peHeader(0x8664, 0x20B);
#endif
    EXPECT_TRUE(libraryKindLoadable(libraryKindOfHeader(own.data(), own.size())));
    EXPECT_FALSE(libraryKindLoadable(libraryKindOfHeader(other.data(), other.size())));
    const std::vector<unsigned char> x86 = peHeader(0x14C, 0x10B);
    EXPECT_FALSE(libraryKindLoadable(libraryKindOfHeader(x86.data(), x86.size())));
    const std::vector<unsigned char> elf32 = elfHeader(1, 1, 3);
    EXPECT_FALSE(libraryKindLoadable(libraryKindOfHeader(elf32.data(), elf32.size())));
}

TEST(LibraryFile, ReadsRealFiles)
{
    // The test program itself is of the kind this process loads.
    const LibraryFileKind self = readLibraryFileKind(IRCAPTURE_SELF_PROGRAM);
    EXPECT_TRUE(libraryKindLoadable(self)) << described(self);
    EXPECT_EQ(self.bits, 64U);
    EXPECT_EQ(described(readLibraryFileKind((makeScratchFolder("library-file") / "none.dll").string().c_str())),
              "a file that cannot be read");
}

// ---- what a library file tells of itself for a support request ----

TEST(LibraryDetails, DescribesWhatASupportRequestNeeds)
{
    LibraryDetails named;
    named.opened = true;
    named.size = 123904;
    named.linkTime = 1700000000UL;
    named.versioned = true;
    named.version = PlatformFileVersion{{1, 2, 3, 4}, {5, 6, 7, 8}, "Caf\xc3\xa9 \xe5\xbc\xa0"};
    LibraryDetails unnamed = named;
    unnamed.version.productName.clear();
    LibraryDetails bare = named;
    bare.versioned = false;
    bare.linkTime = 0;
    const struct {
        const char* name;
        LibraryDetails details;
        const char* line;
    } cases[] = {
        {"a version resource", named,
         "file version 1.2.3.4, product version 5.6.7.8, product name \"Caf\xc3\xa9 \xe5\xbc\xa0\", 123904 bytes, "
         "linked 2023-11-14 22:13:20 UTC"},
        {"no product name", unnamed,
         "file version 1.2.3.4, product version 5.6.7.8, no product name, 123904 bytes, linked 2023-11-14 22:13:20 "
         "UTC"},
        {"neither version resource nor link time", bare, "no version resource, 123904 bytes, no link time recorded"},
        {"a file that cannot be read", LibraryDetails{}, "a file that cannot be read"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(describeLibraryDetails(test.details), test.line);
    }
    // Dates across a leap day and the turn of a century, and the last a PE header can hold.
    const struct {
        unsigned long seconds;
        const char* text;
    } times[] = {{1, "1970-01-01 00:00:01 UTC"},
                 {951782400UL, "2000-02-29 00:00:00 UTC"},
                 {4102444799UL, "2099-12-31 23:59:59 UTC"},
                 {4294967295UL, "2106-02-07 06:28:15 UTC"}};
    for (const auto& time : times) {
        bare.linkTime = time.seconds;
        const std::string line = describeLibraryDetails(bare);
        EXPECT_EQ(line.substr(line.size() - std::string(time.text).size()), time.text);
    }
}

TEST(LibraryDetails, ReadsSizeAndLinkTimeFromTheFile)
{
    std::vector<unsigned char> linked = peHeader(0x8664, 0x20B);
    const unsigned char stamp[] = {0x00, 0xF1, 0x53, 0x65};  // 1700000000, after the machine at 0x84
    std::memcpy(&linked[0x88], stamp, sizeof stamp);
    const std::string text = "This is not a library.\n";
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        unsigned long linkTime;
    } cases[] = {
        {"a Windows library", linked, 1700000000UL},
        {"a Linux library", elfHeader(2, 1, 62), 0},
        {"text", std::vector<unsigned char>(text.begin(), text.end()), 0},
        {"empty", {}, 0},
    };
    const std::filesystem::path folder = makeScratchFolder("library-details");
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::filesystem::path file = folder / "library.dll";
        writeBytes(file, test.bytes);
        const LibraryDetails details = readLibraryDetails(file.string().c_str());
        EXPECT_TRUE(details.opened);
        EXPECT_EQ(details.size, test.bytes.size());
        EXPECT_EQ(details.linkTime, test.linkTime);
        EXPECT_FALSE(details.versioned);
    }
    EXPECT_FALSE(readLibraryDetails((folder / "none.dll").string().c_str()).opened);
}

#if defined(_WIN32)
std::string versionText(const unsigned* numbers)
{
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", numbers[0], numbers[1], numbers[2], numbers[3]);
    return text;
}
#endif

TEST(LibraryDetails, ReadsTheVersionResourceOfRealFiles)
{
    // The test program itself has none (natively it is no PE file; the Windows build gives it none).
    const LibraryDetails self = readLibraryDetails(IRCAPTURE_SELF_PROGRAM);
    EXPECT_TRUE(self.opened);
    EXPECT_GT(self.size, 4096U);
    EXPECT_FALSE(self.versioned);
#if defined(_WIN32)
    EXPECT_NE(self.linkTime, 0U);
    // The simulator's libraries carry the project's version. The product name comes from the string
    // table the translation table names first, not the first one in the file; without a translation
    // table, from the US English one.
    const std::string project = std::string(ircaptureVersion()) + ".0";
    const struct {
        const char* path;
        std::string fileVersion;
        std::string productVersion;
        const char* productName;
    } libraries[] = {
        {IRCAPTURE_SIMULATOR_LIBRARY, project, project, "ircapture simulated camera SDK"},
        {IRCAPTURE_TRANSLATED_LIBRARY, "1.2.3.4", "5.6.7.8", "Deutscher Produktname"},
        {IRCAPTURE_UNTRANSLATED_LIBRARY, "1.2.3.4", "5.6.7.8", "English product name"},
    };
    for (const auto& library : libraries) {
        SCOPED_TRACE(library.path);
        const LibraryDetails details = readLibraryDetails(library.path);
        ASSERT_TRUE(details.versioned);
        EXPECT_EQ(versionText(details.version.fileVersion), library.fileVersion);
        EXPECT_EQ(versionText(details.version.productVersion), library.productVersion);
        EXPECT_EQ(details.version.productName, library.productName);
    }
#endif
}

#if defined(_WIN32)
// The simulator's libraries as the Windows build makes them: what each imports, and a damaged copy.
TEST(LibraryFile, ListsTheImportsOfAWindowsLibrary)
{
    const std::vector<std::string> imports = libraryImports(IRCAPTURE_SIMULATOR_LIBRARY);
    EXPECT_NE(std::find(imports.begin(), imports.end(), "SimCamera.dll"), imports.end());
    EXPECT_NE(std::find(imports.begin(), imports.end(), "KERNEL32.dll"), imports.end());
    const std::vector<unsigned char> whole = readBytes(IRCAPTURE_SIMULATOR_LIBRARY);
    ASSERT_GT(whole.size(), 4096U);
    // Cut anywhere, or with its tables overwritten, the file gives a prefix of the list or nothing.
    for (std::size_t size = 0; size < whole.size(); size += 97) {
        std::vector<unsigned char> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        const std::vector<std::string> some = peImportsOfImage(cut.data(), cut.size());
        ASSERT_LE(some.size(), imports.size());
        for (std::size_t i = 0; i < some.size(); ++i) {
            EXPECT_TRUE(imports[i].rfind(some[i], 0) == 0) << some[i];
        }
    }
    for (std::size_t at = 0x80; at < 0x400; ++at) {
        std::vector<unsigned char> damaged(whole);
        damaged[at] = 0xFF;
        damaged[at + 1] = 0xFF;
        const std::vector<std::string> any = peImportsOfImage(damaged.data(), damaged.size());
        EXPECT_LE(any.size(), 1024U);
    }
}
#endif

}  // namespace
