#include "library_file.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Enough for the ELF header and a PE header that starts within the first 3 kB, where every
// linker puts it.
constexpr std::size_t kHeaderBytes = 4096;

unsigned readLittle16(const unsigned char* bytes)
{
    return static_cast<unsigned>(bytes[0]) | (static_cast<unsigned>(bytes[1]) << 8U);
}

unsigned long readLittle32(const unsigned char* bytes)
{
    return static_cast<unsigned long>(readLittle16(bytes)) |
           (static_cast<unsigned long>(readLittle16(bytes + 2)) << 16U);
}

unsigned peMachine(unsigned code)
{
    switch (code) {
    case 0x014CU:
        return kMachineX86;
    case 0x8664U:
        return kMachineX64;
    case 0xAA64U:
        return kMachineArm64;
    case 0x01C0U:
    case 0x01C2U:
    case 0x01C4U:
        return kMachineArm;
    default:
        return kMachineOther;
    }
}

unsigned elfMachine(unsigned code)
{
    switch (code) {
    case 3U:
        return kMachineX86;
    case 62U:
        return kMachineX64;
    case 183U:
        return kMachineArm64;
    case 40U:
        return kMachineArm;
    default:
        return kMachineOther;
    }
}

// Whether `count` bytes from `at` lie inside a file of `size` bytes.
bool inFile(std::size_t size, unsigned long at, std::size_t count)
{
    return at <= size && count <= size - at;
}

// The file offset of a relative virtual address, through the section that holds it.
bool rvaToOffset(const unsigned char* bytes, std::size_t size, unsigned long sections, unsigned count,
                 unsigned long rva, unsigned long& offset)
{
    for (unsigned i = 0; i < count; ++i) {
        const unsigned long at = sections + i * 40UL;
        if (!inFile(size, at, 40)) {
            return false;
        }
        const unsigned long virtualSize = readLittle32(bytes + at + 8);
        const unsigned long address = readLittle32(bytes + at + 12);
        const unsigned long rawSize = readLittle32(bytes + at + 16);
        const unsigned long rawAt = readLittle32(bytes + at + 20);
        const unsigned long extent = virtualSize > rawSize ? virtualSize : rawSize;
        if (rva >= address && rva - address < extent) {
            offset = rawAt + (rva - address);
            return true;
        }
    }
    return false;
}

const char* machineName(unsigned machine)
{
    switch (machine) {
    case kMachineX86:
        return "x86";
    case kMachineX64:
        return "x64";
    case kMachineArm:
        return "ARM";
    case kMachineArm64:
        return "ARM64";
    default:
        return "an unknown machine";
    }
}

// Reads the whole file, up to the largest an SDK library can be; a larger one is not read.
bool readWholeFile(const char* path, std::vector<unsigned char>& bytes, unsigned long long* fileSize = nullptr)
{
    constexpr long kMaxBytes = 64L * 1024L * 1024L;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        if (size > 0 && fileSize != nullptr) {
            *fileSize = static_cast<unsigned long long>(size);
        }
        if (size > 0 && size <= kMaxBytes && std::fseek(file, 0, SEEK_SET) == 0) {
            bytes.resize(static_cast<std::size_t>(size));
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
        }
    }
    std::fclose(file);
    return true;
}

// Where a PE file's headers are: the COFF header, the optional header's data directories and the
// section table.
struct PeLayout {
    unsigned long header = 0;
    unsigned long directories = 0;
    unsigned directoryCount = 0;
    unsigned long sections = 0;
    unsigned sectionCount = 0;
};

bool peLayout(const unsigned char* bytes, std::size_t size, PeLayout& pe)
{
    const LibraryFileKind kind = libraryKindOfHeader(bytes, size);
    if (kind.format != PlatformFileFormat::Pe || kind.bits == 0) {
        return false;
    }
    pe.header = readLittle32(bytes + 0x3C);
    if (!inFile(size, pe.header, 24)) {
        return false;
    }
    pe.sectionCount = readLittle16(bytes + pe.header + 6);
    const unsigned long optional = pe.header + 24;
    pe.sections = optional + readLittle16(bytes + pe.header + 20);
    // NumberOfRvaAndSizes, then the directories, after 92/96 (PE32) or 108/112 (PE32+) bytes.
    const unsigned long count = optional + (kind.bits == 64 ? 108UL : 92UL);
    if (!inFile(size, count, 4)) {
        return false;
    }
    pe.directoryCount = static_cast<unsigned>(readLittle32(bytes + count) & 0xFFFFU);
    pe.directories = count + 4;
    return true;
}

// The file offset of data directory `index` (2: the resources), when it is there.
bool peDirectory(const unsigned char* bytes, std::size_t size, const PeLayout& pe, unsigned index,
                 unsigned long& offset)
{
    const unsigned long at = pe.directories + index * 8UL;
    if (index >= pe.directoryCount || !inFile(size, at, 8) || readLittle32(bytes + at) == 0) {
        return false;
    }
    return rvaToOffset(bytes, size, pe.sections, pe.sectionCount, readLittle32(bytes + at), offset) && offset < size;
}

constexpr unsigned kResourceVersion = 16;  // RT_VERSION

// In the resource directory at `root` + `directory`, the entry with the number `id` (or the first
// one, for id 0): gives its target's offset from `root`, which must be a directory when `subdirectory`
// is set and data otherwise.
bool resourceEntry(const unsigned char* bytes, std::size_t size, unsigned long root, unsigned long directory,
                   unsigned id, bool subdirectory, unsigned long& target)
{
    const unsigned long at = root + directory;
    if (!inFile(size, at, 16)) {
        return false;
    }
    const unsigned named = readLittle16(bytes + at + 12);
    const unsigned count = named + readLittle16(bytes + at + 14);
    for (unsigned i = 0; i < count && inFile(size, at + 16 + i * 8UL, 8); ++i) {
        const unsigned long name = readLittle32(bytes + at + 16 + i * 8UL);
        const unsigned long data = readLittle32(bytes + at + 16 + i * 8UL + 4);
        const bool isNamed = (name & 0x80000000UL) != 0;
        if (id != 0 && (isNamed || (name & 0xFFFFUL) != id)) {
            continue;
        }
        if (((data & 0x80000000UL) != 0) != subdirectory) {
            return false;
        }
        target = data & 0x7FFFFFFFUL;
        return true;
    }
    return false;
}

// One block of a version resource: its key, its value and where its children are, all within
// [at, end) of the file.
struct VersionBlock {
    unsigned long end = 0;  // past the block
    std::string key;        // ASCII keys only; others do not match
    unsigned long value = 0;
    unsigned long valueBytes = 0;
    unsigned long children = 0;
};

unsigned long alignedTo4(unsigned long offset)
{
    return (offset + 3UL) & ~3UL;
}

bool versionBlock(const unsigned char* bytes, unsigned long at, unsigned long end, VersionBlock& block)
{
    if (at + 6 > end) {
        return false;
    }
    const unsigned long length = readLittle16(bytes + at);
    const unsigned long valueLength = readLittle16(bytes + at + 2);
    const bool text = readLittle16(bytes + at + 4) == 1;
    if (length < 6 || length > end - at) {
        return false;
    }
    block.end = at + length;
    block.key.clear();
    unsigned long p = at + 6;
    for (; p + 2 <= block.end; p += 2) {
        const unsigned unit = readLittle16(bytes + p);
        if (unit == 0) {
            break;
        }
        block.key += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    if (p + 2 > block.end) {
        return false;
    }
    block.value = alignedTo4(p + 2);
    block.valueBytes = text ? valueLength * 2 : valueLength;
    if (block.value > block.end || block.valueBytes > block.end - block.value) {
        block.value = block.end;
        block.valueBytes = 0;
    }
    block.children = alignedTo4(block.value + block.valueBytes);
    return true;
}

// UTF-16LE text, up to its end or a zero, as UTF-8; unpaired surrogates become U+FFFD.
std::string utf8OfUtf16(const unsigned char* bytes, unsigned long count)
{
    std::string text;
    for (unsigned long i = 0; i + 1 < count && text.size() < 256; i += 2) {
        unsigned long code = readLittle16(bytes + i);
        if (code == 0) {
            break;
        }
        if (code >= 0xD800 && code < 0xDC00 && i + 3 < count) {
            const unsigned long low = readLittle16(bytes + i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10U) + (low - 0xDC00);
                i += 2;
            }
        }
        if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else if (code < 0x800) {
            text += static_cast<char>(0xC0 | (code >> 6U));
            text += static_cast<char>(0x80 | (code & 0x3FU));
        } else if (code < 0x10000) {
            text += static_cast<char>(0xE0 | (code >> 12U));
            text += static_cast<char>(0x80 | ((code >> 6U) & 0x3FU));
            text += static_cast<char>(0x80 | (code & 0x3FU));
        } else {
            text += static_cast<char>(0xF0 | (code >> 18U));
            text += static_cast<char>(0x80 | ((code >> 12U) & 0x3FU));
            text += static_cast<char>(0x80 | ((code >> 6U) & 0x3FU));
            text += static_cast<char>(0x80 | (code & 0x3FU));
        }
    }
    return text;
}

// VS_VERSIONINFO at [at, end): the fixed part's versions, and ProductName from the first string table.
void readVersionInfo(const unsigned char* bytes, unsigned long at, unsigned long end, LibraryVersion& version)
{
    VersionBlock root;
    if (!versionBlock(bytes, at, end, root) || root.key != "VS_VERSION_INFO" || root.valueBytes < 52 ||
        readLittle32(bytes + root.value) != 0xFEEF04BDUL) {
        return;
    }
    const unsigned char* fixed = bytes + root.value;
    const unsigned long parts[] = {readLittle32(fixed + 8), readLittle32(fixed + 12), readLittle32(fixed + 16),
                                   readLittle32(fixed + 20)};
    for (std::size_t i = 0; i < 2; ++i) {
        unsigned* numbers = i == 0 ? version.fileVersion : version.productVersion;
        const unsigned long high = parts[2 * i];
        const unsigned long low = parts[2 * i + 1];
        numbers[0] = static_cast<unsigned>(high >> 16U);
        numbers[1] = static_cast<unsigned>(high & 0xFFFFU);
        numbers[2] = static_cast<unsigned>(low >> 16U);
        numbers[3] = static_cast<unsigned>(low & 0xFFFFU);
    }
    version.present = true;
    VersionBlock child;
    for (unsigned long p = root.children; versionBlock(bytes, p, root.end, child); p = alignedTo4(child.end)) {
        if (child.key != "StringFileInfo") {
            continue;
        }
        VersionBlock table;
        if (!versionBlock(bytes, child.children, child.end, table)) {
            return;
        }
        VersionBlock entry;
        for (unsigned long q = table.children; versionBlock(bytes, q, table.end, entry); q = alignedTo4(entry.end)) {
            if (entry.key == "ProductName") {
                version.productName = utf8OfUtf16(bytes + entry.value, entry.valueBytes);
                return;
            }
        }
        return;
    }
}

// "YYYY-MM-DD hh:mm:ss UTC" for seconds since 1970, without the C library's time zone state.
std::string utcTime(unsigned long seconds)
{
    const unsigned long days = seconds / 86400UL;
    const unsigned long rest = seconds % 86400UL;
    // Days to a civil date (the proleptic Gregorian calendar), counted from 0000-03-01.
    const unsigned long z = days + 719468UL;
    const unsigned long era = z / 146097UL;
    const unsigned long dayOfEra = z - era * 146097UL;
    const unsigned long yearOfEra = (dayOfEra - dayOfEra / 1460UL + dayOfEra / 36524UL - dayOfEra / 146096UL) / 365UL;
    const unsigned long dayOfYear = dayOfEra - (365UL * yearOfEra + yearOfEra / 4UL - yearOfEra / 100UL);
    const unsigned long monthIndex = (5UL * dayOfYear + 2UL) / 153UL;
    const unsigned long day = dayOfYear - (153UL * monthIndex + 2UL) / 5UL + 1UL;
    const unsigned long month = monthIndex < 10UL ? monthIndex + 3UL : monthIndex - 9UL;
    const unsigned long year = yearOfEra + era * 400UL + (month <= 2UL ? 1UL : 0UL);
    char text[80];
    std::snprintf(text, sizeof text, "%04lu-%02lu-%02lu %02lu:%02lu:%02lu UTC", year, month, day, rest / 3600UL,
                  rest / 60UL % 60UL, rest % 60UL);
    return text;
}

}  // namespace

LibraryFileKind libraryKindOfHeader(const unsigned char* bytes, std::size_t size)
{
    LibraryFileKind kind;
    kind.opened = true;
    if (size >= 20 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F') {
        kind.format = PlatformFileFormat::Elf;
        kind.bits = bytes[4] == 1 ? 32U : (bytes[4] == 2 ? 64U : 0U);
        // e_machine, in the byte order the file declares.
        const unsigned code =
            bytes[5] == 2 ? (static_cast<unsigned>(bytes[18]) << 8U) | bytes[19] : readLittle16(bytes + 18);
        kind.machine = elfMachine(code);
        return kind;
    }
    if (size >= 0x40 && bytes[0] == 'M' && bytes[1] == 'Z') {
        const unsigned long at = readLittle32(bytes + 0x3C);
        // The signature, the file header (machine at +4) and the optional header's magic at +24.
        if (at <= size - 26 && std::memcmp(bytes + at, "PE\0\0", 4) == 0) {
            kind.format = PlatformFileFormat::Pe;
            kind.machine = peMachine(readLittle16(bytes + at + 4));
            const unsigned magic = readLittle16(bytes + at + 24);
            kind.bits = magic == 0x10BU ? 32U : (magic == 0x20BU ? 64U : 0U);
        }
    }
    return kind;
}

LibraryFileKind readLibraryFileKind(const char* path)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return LibraryFileKind{};
    }
    unsigned char header[kHeaderBytes];
    const std::size_t size = std::fread(header, 1, sizeof header, file);
    std::fclose(file);
    return libraryKindOfHeader(header, size);
}

bool libraryKindLoadable(const LibraryFileKind& kind)
{
    return kind.opened && kind.format == platformLibraryFormat() && kind.machine == platformLibraryMachine();
}

void describeLibraryKind(const LibraryFileKind& kind, char* text, std::size_t textSize)
{
    if (!kind.opened) {
        std::snprintf(text, textSize, "a file that cannot be read");
        return;
    }
    if (kind.format == PlatformFileFormat::Unknown) {
        std::snprintf(text, textSize, "not a library at all (neither a Windows nor a Linux library header)");
        return;
    }
    const char* system = kind.format == PlatformFileFormat::Pe ? "Windows" : "Linux";
    const bool known = kind.machine != kMachineOther;
    if (kind.bits == 0) {
        std::snprintf(text, textSize, "a %s library for %s", system,
                      known ? machineName(kind.machine) : "an unknown machine");
    } else if (!known) {
        std::snprintf(text, textSize, "a %u-bit %s library for an unknown machine", kind.bits, system);
    } else {
        std::snprintf(text, textSize, "a %u-bit %s %s library", kind.bits, machineName(kind.machine), system);
    }
}

std::vector<std::string> peImportsOfImage(const unsigned char* bytes, std::size_t size)
{
    std::vector<std::string> names;
    const LibraryFileKind kind = libraryKindOfHeader(bytes, size);
    if (kind.format != PlatformFileFormat::Pe || kind.bits == 0) {
        return names;
    }
    const unsigned long header = readLittle32(bytes + 0x3C);
    if (!inFile(size, header, 24)) {
        return names;
    }
    const unsigned sectionCount = readLittle16(bytes + header + 6);
    const unsigned long optional = header + 24;
    const unsigned long sections = optional + readLittle16(bytes + header + 20);
    // The import table is the second data directory, after 96 (PE32) or 112 (PE32+) bytes.
    const unsigned long directory = optional + (kind.bits == 64 ? 112UL : 96UL) + 8UL;
    if (!inFile(size, directory, 8)) {
        return names;
    }
    unsigned long descriptor = 0;
    if (readLittle32(bytes + directory) == 0 ||
        !rvaToOffset(bytes, size, sections, sectionCount, readLittle32(bytes + directory), descriptor)) {
        return names;
    }
    // Descriptors of 20 bytes, the name's address at +12, ended by one of zeros. A bound keeps a
    // damaged table from running on.
    for (unsigned i = 0; i < 1024 && inFile(size, descriptor, 20); ++i, descriptor += 20) {
        const unsigned long nameRva = readLittle32(bytes + descriptor + 12);
        if (nameRva == 0) {
            break;
        }
        unsigned long at = 0;
        if (!rvaToOffset(bytes, size, sections, sectionCount, nameRva, at) || at >= size) {
            break;
        }
        std::string name;
        while (at < size && bytes[at] != 0 && name.size() < 260) {
            name += static_cast<char>(bytes[at]);
            ++at;
        }
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> libraryImports(const char* path)
{
    std::vector<unsigned char> bytes;
    readWholeFile(path, bytes);
    return peImportsOfImage(bytes.data(), bytes.size());
}

LibraryVersion peVersionOfImage(const unsigned char* bytes, std::size_t size)
{
    LibraryVersion version;
    PeLayout pe;
    unsigned long resources = 0;
    if (!peLayout(bytes, size, pe) || !peDirectory(bytes, size, pe, 2, resources)) {
        return version;
    }
    // Three levels: the type (RT_VERSION, 16), then the first name and the first language in it.
    unsigned long entry = 0;
    if (!resourceEntry(bytes, size, resources, 0, kResourceVersion, true, entry) ||
        !resourceEntry(bytes, size, resources, entry, 0, true, entry) ||
        !resourceEntry(bytes, size, resources, entry, 0, false, entry) || !inFile(size, resources + entry, 8)) {
        return version;
    }
    unsigned long at = 0;
    const unsigned long length = readLittle32(bytes + resources + entry + 4);
    if (!rvaToOffset(bytes, size, pe.sections, pe.sectionCount, readLittle32(bytes + resources + entry), at) ||
        !inFile(size, at, length)) {
        return version;
    }
    readVersionInfo(bytes, at, at + length, version);
    return version;
}

unsigned long peLinkTimeOfImage(const unsigned char* bytes, std::size_t size)
{
    PeLayout pe;
    return peLayout(bytes, size, pe) ? readLittle32(bytes + pe.header + 8) : 0;
}

LibraryDetails readLibraryDetails(const char* path)
{
    LibraryDetails details;
    std::vector<unsigned char> bytes;
    details.opened = readWholeFile(path, bytes, &details.size);
    details.linkTime = peLinkTimeOfImage(bytes.data(), bytes.size());
    details.version = peVersionOfImage(bytes.data(), bytes.size());
    return details;
}

std::string describeLibraryDetails(const LibraryDetails& details)
{
    if (!details.opened) {
        return "a file that cannot be read";
    }
    char text[512];
    const LibraryVersion& version = details.version;
    std::string line;
    if (version.present) {
        std::snprintf(text, sizeof text, "file version %u.%u.%u.%u, product version %u.%u.%u.%u, ",
                      version.fileVersion[0], version.fileVersion[1], version.fileVersion[2], version.fileVersion[3],
                      version.productVersion[0], version.productVersion[1], version.productVersion[2],
                      version.productVersion[3]);
        line = text;
        line += version.productName.empty() ? "no product name" : "product name \"" + version.productName + "\"";
    } else {
        line = "no version resource";
    }
    std::snprintf(text, sizeof text, ", %llu bytes, ", details.size);
    line += text;
    if (details.linkTime == 0) {
        line += "no link time recorded";
    } else {
        line += "linked " + utcTime(details.linkTime);
    }
    return line;
}
