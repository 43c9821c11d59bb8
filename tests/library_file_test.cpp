// Reading what a library file is from its header: the formats and machines the check names, and
// headers that are short, damaged or point outside the file.
#include "common/version.h"
#include "sdk/library_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// ---- version resources: a small PE file of the tests' own, with a resource section ----

void put16(std::vector<unsigned char>& bytes, std::size_t at, unsigned value)
{
    bytes[at] = static_cast<unsigned char>(value & 0xFFU);
    bytes[at + 1] = static_cast<unsigned char>((value >> 8U) & 0xFFU);
}

void put32(std::vector<unsigned char>& bytes, std::size_t at, unsigned long value)
{
    put16(bytes, at, static_cast<unsigned>(value & 0xFFFFU));
    put16(bytes, at + 2, static_cast<unsigned>(value >> 16U));
}

std::vector<unsigned char> utf16(const std::u16string& text)
{
    std::vector<unsigned char> bytes;
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFFU));
        bytes.push_back(static_cast<unsigned char>(unit >> 8U));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

void padTo4(std::vector<unsigned char>& bytes)
{
    while (bytes.size() % 4 != 0) {
        bytes.push_back(0);
    }
}

// One block of a version resource: length, value length, type, key, value, children.
std::vector<unsigned char> versionBlock(const std::u16string& key, const std::vector<unsigned char>& value, bool text,
                                        const std::vector<std::vector<unsigned char>>& children)
{
    std::vector<unsigned char> block(6, 0);
    const std::vector<unsigned char> name = utf16(key);
    block.insert(block.end(), name.begin(), name.end());
    padTo4(block);
    block.insert(block.end(), value.begin(), value.end());
    for (const std::vector<unsigned char>& child : children) {
        padTo4(block);
        block.insert(block.end(), child.begin(), child.end());
    }
    put16(block, 0, static_cast<unsigned>(block.size()));
    put16(block, 2, static_cast<unsigned>(text ? value.size() / 2 : value.size()));
    put16(block, 4, text ? 1U : 0U);
    return block;
}

struct VersionFixture {
    unsigned long signature = 0xFEEF04BDUL;
    unsigned short file[4] = {1, 2, 3, 4};
    unsigned short product[4] = {5, 6, 7, 8};
    std::u16string productName = u"Caf\u00e9 \u5f20 \U0001F321";  // two-, three- and four-byte UTF-8
    bool withProductName = true;
    unsigned resourceType = 16;  // RT_VERSION
    unsigned long linkTime = 1700000000UL;
};

// VS_VERSIONINFO with the fixed part and one string table.
std::vector<unsigned char> versionInfo(const VersionFixture& fixture)
{
    std::vector<unsigned char> fixed(52, 0);
    put32(fixed, 0, fixture.signature);
    put32(fixed, 4, 0x10000UL);
    put32(fixed, 8, (static_cast<unsigned long>(fixture.file[0]) << 16U) | fixture.file[1]);
    put32(fixed, 12, (static_cast<unsigned long>(fixture.file[2]) << 16U) | fixture.file[3]);
    put32(fixed, 16, (static_cast<unsigned long>(fixture.product[0]) << 16U) | fixture.product[1]);
    put32(fixed, 20, (static_cast<unsigned long>(fixture.product[2]) << 16U) | fixture.product[3]);
    std::vector<std::vector<unsigned char>> strings = {versionBlock(u"FileVersion", utf16(u"1.2.3.4"), true, {})};
    if (fixture.withProductName) {
        strings.push_back(versionBlock(u"ProductName", utf16(fixture.productName), true, {}));
    }
    const std::vector<unsigned char> table = versionBlock(u"040904B0", {}, true, strings);
    const std::vector<unsigned char> stringInfo = versionBlock(u"StringFileInfo", {}, true, {table});
    const std::vector<unsigned char> translation = {0x09, 0x04, 0xB0, 0x04};
    const std::vector<unsigned char> varInfo =
        versionBlock(u"VarFileInfo", {}, true, {versionBlock(u"Translation", translation, false, {})});
    return versionBlock(u"VS_VERSION_INFO", fixed, false, {varInfo, stringInfo});
}

// A 64-bit PE file: headers at 0x80, one section ".rsrc" at RVA 0x1000, file offset 0x400, holding
// a resource tree of three levels (type, name 1, language 0x409) that leads to `info`.
std::vector<unsigned char> peWithResource(const VersionFixture& fixture, const std::vector<unsigned char>& info)
{
    std::vector<unsigned char> bytes = peHeader(0x8664, 0x20B);
    const std::size_t optional = 0x98;
    put16(bytes, 0x84 + 2, 1);  // one section
    put32(bytes, 0x84 + 4, fixture.linkTime);
    put16(bytes, 0x84 + 16, 240);      // the optional header's size
    put32(bytes, optional + 108, 16);  // 16 data directories
    const std::size_t section = optional + 240;
    bytes.resize(0x400, 0);
    std::vector<unsigned char> tree(0x58, 0);
    const unsigned long levels[][3] = {
        {0x00, fixture.resourceType, 0x80000018UL}, {0x18, 1, 0x80000030UL}, {0x30, 0x409, 0x48}};
    for (const auto& level : levels) {
        put16(tree, level[0] + 14, 1);  // one entry, by number
        put32(tree, level[0] + 16, level[1]);
        put32(tree, level[0] + 20, level[2]);
    }
    put32(tree, 0x48, 0x1000 + 0x58);  // the data's RVA and size
    put32(tree, 0x4C, static_cast<unsigned long>(info.size()));
    tree.insert(tree.end(), info.begin(), info.end());
    padTo4(tree);
    const std::size_t resourceDirectory = optional + 112 + 16;  // the third data directory
    put32(bytes, resourceDirectory, 0x1000);
    put32(bytes, resourceDirectory + 4, static_cast<unsigned long>(tree.size()));
    std::memcpy(&bytes[section], ".rsrc", 5);
    put32(bytes, section + 8, static_cast<unsigned long>(tree.size()));
    put32(bytes, section + 12, 0x1000);
    put32(bytes, section + 16, static_cast<unsigned long>(tree.size()));
    put32(bytes, section + 20, 0x400);
    bytes.insert(bytes.end(), tree.begin(), tree.end());
    return bytes;
}

std::vector<unsigned char> peWithVersion(const VersionFixture& fixture)
{
    return peWithResource(fixture, versionInfo(fixture));
}

std::string versionText(const unsigned* numbers)
{
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", numbers[0], numbers[1], numbers[2], numbers[3]);
    return text;
}

TEST(LibraryVersion, ReadsTheVersionResource)
{
    VersionFixture plain;
    VersionFixture noName;
    noName.withProductName = false;
    VersionFixture otherType;
    otherType.resourceType = 3;  // an icon
    VersionFixture badSignature;
    badSignature.signature = 0xFEEF04BCUL;
    std::vector<unsigned char> noResources = peHeader(0x8664, 0x20B);
    const std::string text = "This is not a library.\n";
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        bool present;
        const char* productName;
    } cases[] = {
        {"a version resource", peWithVersion(plain), true, "Caf\xc3\xa9 \xe5\xbc\xa0 \xf0\x9f\x8c\xa1"},
        {"no product name", peWithVersion(noName), true, ""},
        {"resources, but no version", peWithVersion(otherType), false, ""},
        {"a damaged fixed part", peWithVersion(badSignature), false, ""},
        {"a block longer than the resource", peWithResource(plain, std::vector<unsigned char>(6, 0xFF)), false, ""},
        {"no resource section", noResources, false, ""},
        {"ELF", elfHeader(2, 1, 62), false, ""},
        {"text", std::vector<unsigned char>(text.begin(), text.end()), false, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<unsigned char> exact(test.bytes);
        const LibraryVersion version = peVersionOfImage(exact.data(), exact.size());
        EXPECT_EQ(version.present, test.present);
        EXPECT_EQ(version.productName, test.productName);
        if (test.present) {
            EXPECT_EQ(versionText(version.fileVersion), "1.2.3.4");
            EXPECT_EQ(versionText(version.productVersion), "5.6.7.8");
        }
    }
}

// Cut anywhere, or with any byte of its headers and resources overwritten, the file gives the whole
// version or none of it, and the name or none, never a read outside the file (the sanitizers see one).
TEST(LibraryVersion, ADamagedFileGivesAllOrNothing)
{
    const std::vector<unsigned char> whole = peWithVersion(VersionFixture{});
    const LibraryVersion full = peVersionOfImage(whole.data(), whole.size());
    ASSERT_TRUE(full.present);
    const auto same = [&full](const LibraryVersion& some) {
        return !some.present || (versionText(some.fileVersion) == versionText(full.fileVersion) &&
                                 versionText(some.productVersion) == versionText(full.productVersion) &&
                                 (some.productName.empty() || some.productName == full.productName));
    };
    for (std::size_t size = 0; size < whole.size(); ++size) {
        std::vector<unsigned char> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        const LibraryVersion some = peVersionOfImage(cut.data(), cut.size());
        EXPECT_TRUE(same(some)) << "cut at " << size;
        if (size < whole.size() - 4) {
            EXPECT_FALSE(some.present && !some.productName.empty()) << "cut at " << size;
        }
    }
    for (std::size_t at = 0x3C; at < whole.size(); ++at) {
        for (const unsigned value : {0x00U, 0x7FU, 0xFFU}) {
            std::vector<unsigned char> damaged(whole);
            damaged[at] = static_cast<unsigned char>(value);
            const LibraryVersion some = peVersionOfImage(damaged.data(), damaged.size());
            EXPECT_LE(some.productName.size(), 256U) << "byte " << at;
        }
    }
}

TEST(LibraryVersion, DescribesWhatASupportRequestNeeds)
{
    LibraryDetails details;
    details.opened = true;
    details.size = 123904;
    details.linkTime = 1700000000UL;
    const std::vector<unsigned char> bytes = peWithVersion(VersionFixture{});
    details.version = peVersionOfImage(bytes.data(), bytes.size());
    EXPECT_EQ(peLinkTimeOfImage(bytes.data(), bytes.size()), 1700000000UL);
    EXPECT_EQ(describeLibraryDetails(details),
              "file version 1.2.3.4, product version 5.6.7.8, product name \"Caf\xc3\xa9 \xe5\xbc\xa0 "
              "\xf0\x9f\x8c\xa1\", 123904 bytes, linked 2023-11-14 22:13:20 UTC");
    details.version = LibraryVersion{};
    details.linkTime = 0;
    EXPECT_EQ(describeLibraryDetails(details), "no version resource, 123904 bytes, no link time recorded");
    // Dates across a leap day and the turn of a century.
    const struct {
        unsigned long seconds;
        const char* text;
    } times[] = {{1, "1970-01-01 00:00:01 UTC"},
                 {951782400UL, "2000-02-29 00:00:00 UTC"},
                 {4102444799UL, "2099-12-31 23:59:59 UTC"}};
    for (const auto& time : times) {
        details.linkTime = time.seconds;
        const std::string line = describeLibraryDetails(details);
        EXPECT_EQ(line.substr(line.size() - std::string(time.text).size()), time.text);
    }
    EXPECT_EQ(describeLibraryDetails(LibraryDetails{}), "a file that cannot be read");
}

TEST(LibraryVersion, ReadsRealFiles)
{
    // The test program itself has none (natively it is no PE file; the Windows build gives it none).
    const LibraryDetails self = readLibraryDetails(IRCAPTURE_SELF_PROGRAM);
    EXPECT_TRUE(self.opened);
    EXPECT_GT(self.size, 4096U);
    EXPECT_FALSE(self.version.present);
    EXPECT_FALSE(readLibraryDetails((makeScratchFolder("library-version") / "none.dll").string().c_str()).opened);
#if defined(_WIN32)
    // The simulator's libraries carry the project's version.
    const LibraryDetails simulator = readLibraryDetails(IRCAPTURE_SIMULATOR_LIBRARY);
    ASSERT_TRUE(simulator.version.present);
    EXPECT_EQ(versionText(simulator.version.fileVersion), std::string(ircaptureVersion()) + ".0");
    EXPECT_EQ(versionText(simulator.version.productVersion), std::string(ircaptureVersion()) + ".0");
    EXPECT_EQ(simulator.version.productName, "ircapture simulated camera SDK");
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
