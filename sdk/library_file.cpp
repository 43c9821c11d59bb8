/*
 * Reads a library file's own bytes to tell its format, machine and word size, the libraries a
 * Windows library imports, and its size, link time and version for a report. libraryKindOfHeader
 * is the one header parser: readLibraryFileKind feeds it the first kHeaderBytes, peImportsOfImage
 * runs it first to learn the PE layout, and readLibraryDetails uses it to know whether a link time
 * can be read. Offsets are checked against the bytes in hand before they are read.
 */
#include "library_file.h"

#include <cstdio>
#include <cstring>
#include <ctime>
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

// Maps the machine field of the PE file header onto the kMachine values; three codes all give
// kMachineArm and any other code gives kMachineOther.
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

// The same for an ELF header's e_machine, whose codes follow the ELF numbering rather than the PE
// one.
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
    // Written as a subtraction after at <= size so that at + count cannot wrap: with size 100, at
    // 90 and count 20, the test 20 <= 10 fails.
    return at <= size && count <= size - at;
}

// The file offset of a relative virtual address, through the section that holds it.
bool rvaToOffset(const unsigned char* bytes, std::size_t size, unsigned long sections, unsigned count,
                 unsigned long rva, unsigned long& offset)
{
    for (unsigned i = 0; i < count; ++i) {
        // Section headers are 40 bytes each; the fields read are the virtual size, virtual
        // address, raw size and raw file offset.
        const unsigned long at = sections + i * 40UL;
        if (!inFile(size, at, 40)) {
            return false;
        }
        const unsigned long virtualSize = readLittle32(bytes + at + 8);
        const unsigned long address = readLittle32(bytes + at + 12);
        const unsigned long rawSize = readLittle32(bytes + at + 16);
        const unsigned long rawAt = readLittle32(bytes + at + 20);
        // The larger of the two sizes counts, so an address in either span maps: with address
        // 0x2000, rawAt 0x600 and rva 0x2010 the offset is 0x610. The callers check that offset
        // themselves.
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
void readWholeFile(const char* path, std::vector<unsigned char>& bytes)
{
    // An empty, unreadable or larger file leaves `bytes` empty, which peImportsOfImage answers
    // with no names.
    constexpr long kMaxBytes = 64L * 1024L * 1024L;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return;
    }
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        if (size > 0 && size <= kMaxBytes && std::fseek(file, 0, SEEK_SET) == 0) {
            bytes.resize(static_cast<std::size_t>(size));
            // Shrinks to what fread delivered, so a short read leaves no zeroed tail to parse.
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
        }
    }
    std::fclose(file);
}

}  // namespace

LibraryFileKind libraryKindOfHeader(const unsigned char* bytes, std::size_t size)
{
    LibraryFileKind kind;
    // Set whatever the bytes are: the file was read, even when neither signature matches and the
    // format stays Unknown.
    kind.opened = true;
    if (size >= 20 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F') {
        kind.format = PlatformFileFormat::Elf;
        // Byte 4 is the ELF class (1: 32-bit, 2: 64-bit) and byte 5 the data encoding, where 2
        // means big-endian.
        kind.bits = bytes[4] == 1 ? 32U : (bytes[4] == 2 ? 64U : 0U);
        // e_machine, in the byte order the file declares.
        const unsigned code =
            bytes[5] == 2 ? (static_cast<unsigned>(bytes[18]) << 8U) | bytes[19] : readLittle16(bytes + 18);
        kind.machine = elfMachine(code);
        return kind;
    }
    if (size >= 0x40 && bytes[0] == 'M' && bytes[1] == 'Z') {
        // The offset at 0x3C points to the PE signature; size >= 0x40 keeps size - 26 from
        // wrapping, and at <= size - 26 keeps every byte up to the end of the magic in the buffer.
        const unsigned long at = readLittle32(bytes + 0x3C);
        // The signature, the file header (machine at +4) and the optional header's magic at +24.
        if (at <= size - 26 && std::memcmp(bytes + at, "PE\0\0", 4) == 0) {
            kind.format = PlatformFileFormat::Pe;
            kind.machine = peMachine(readLittle16(bytes + at + 4));
            const unsigned magic = readLittle16(bytes + at + 24);
            // 0x10B marks PE32 and 0x20B PE32+; any other magic leaves bits 0 but keeps the format
            // and machine.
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
    // The word size is not compared: the format and machine alone must equal the ones this process
    // loads.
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
    // Three wordings by what is known; a PE header with machine kMachineX86 and bits 32 gives "a
    // 32-bit x86 Windows library".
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
    // The data directories sit at an offset that differs between PE32 and PE32+, so an unknown
    // magic gives no names.
    if (kind.format != PlatformFileFormat::Pe || kind.bits == 0) {
        return names;
    }
    const unsigned long header = readLittle32(bytes + 0x3C);
    if (!inFile(size, header, 24)) {
        return names;
    }
    // The file header holds the section count at +6 and the optional header's size at +20; the
    // section table follows the optional header.
    const unsigned sectionCount = readLittle16(bytes + header + 6);
    const unsigned long optional = header + 24;
    const unsigned long sections = optional + readLittle16(bytes + header + 20);
    // The import table is the second data directory, after 96 (PE32) or 112 (PE32+) bytes.
    const unsigned long directory = optional + (kind.bits == 64 ? 112UL : 96UL) + 8UL;
    if (!inFile(size, directory, 8)) {
        return names;
    }
    unsigned long descriptor = 0;
    // A zero import address means the library imports nothing; an address in no section also ends
    // with no names.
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
        // A name stops at its terminator, the file's end or 260 characters, and what was gathered
        // is kept either way.
        while (at < size && bytes[at] != 0 && name.size() < 260) {
            name += static_cast<char>(bytes[at]);
            ++at;
        }
        names.push_back(name);
    }
    return names;
}

// The whole file, not only the header, since the import table and its names can lie anywhere in
// it.
std::vector<std::string> libraryImports(const char* path)
{
    std::vector<unsigned char> bytes;
    readWholeFile(path, bytes);
    return peImportsOfImage(bytes.data(), bytes.size());
}

LibraryDetails readLibraryDetails(const char* path)
{
    LibraryDetails details;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return details;
    }
    details.opened = true;
    unsigned char header[kHeaderBytes];
    // `got` may be short for a small file; the size comes separately from the end position, and
    // stays 0 when seeking or telling fails.
    const std::size_t got = std::fread(header, 1, sizeof header, file);
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        details.size = size > 0 ? static_cast<unsigned long long>(size) : 0U;
    }
    std::fclose(file);
    // The COFF header's TimeDateStamp, 8 bytes after the PE signature that the kind was read from.
    if (libraryKindOfHeader(header, got).format == PlatformFileFormat::Pe) {
        // The Pe check made sure the signature and the 20 bytes after it lie within `got`, so
        // these 4 bytes are inside the buffer; other formats keep linkTime 0.
        details.linkTime = readLittle32(header + readLittle32(header + 0x3C) + 8);
    }
    // Read through platformFileVersion for every opened file, whatever its format.
    details.versioned = platformFileVersion(path, details.version);
    return details;
}

std::string describeLibraryDetails(const LibraryDetails& details)
{
    if (!details.opened) {
        return "a file that cannot be read";
    }
    char text[512];
    const PlatformFileVersion& version = details.version;
    std::string line;
    if (details.versioned) {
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
    // A time that gmtime or strftime cannot render leaves the line ending in ", N bytes, " with
    // nothing after it.
    if (details.linkTime == 0) {
        line += "no link time recorded";
    } else {
        const std::time_t seconds = static_cast<std::time_t>(details.linkTime);
        const std::tm* utc = std::gmtime(&seconds);
        if (utc != nullptr && std::strftime(text, sizeof text, "linked %Y-%m-%d %H:%M:%S UTC", utc) > 0) {
            line += text;
        }
    }
    return line;
}
