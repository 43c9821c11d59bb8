// The PNG encoder: the chunks (IHDR, PLTE for an indexed picture, one IDAT, IEND, each with zlib's
// CRC-32) and the row filters are written here, the compression is zlib's deflate. No PNG library
// packaged for both builds writes indexed PNGs (stb_image_write writes gray and RGB only; libpng is
// not packaged for MinGW), and an indexed PNG is what makes a palette picture small. zlib comes from
// the system's packages (zlib1g-dev, libz-mingw-w64-dev) or from vcpkg for Visual Studio, and is
// linked into the program, which then needs no DLL of its own.
#include "common/png_encode.h"

// The input zlib reads is const: no cast needed to hand it the picture's rows.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// An open-addressed table of the picture's colours (0xRRGGBB), with each colour's palette index.
// Four times as many slots as a palette may hold, so that a lookup rarely probes twice.
constexpr std::size_t kSlots = 1024;
constexpr std::uint32_t kEmpty = 0xFFFFFFFFU;  // never a colour: colours have 24 bits

struct ColourTable {
    std::uint32_t colours[kSlots];
    std::uint8_t indices[kSlots];
    int count;
};

std::size_t slotOf(std::uint32_t colour)
{
    return static_cast<std::size_t>((colour * 2654435761U) >> 22U);  // the top 10 bits: 0 to 1023
}

// The slot holding `colour`, or the empty one where it would go.
std::size_t findSlot(const ColourTable& table, std::uint32_t colour)
{
    std::size_t slot = slotOf(colour);
    while (table.colours[slot] != colour && table.colours[slot] != kEmpty) {
        slot = (slot + 1) & (kSlots - 1);
    }
    return slot;
}

std::uint32_t colourAt(const std::uint8_t* pixel)
{
    return static_cast<std::uint32_t>(pixel[0]) << 16U | static_cast<std::uint32_t>(pixel[1]) << 8U | pixel[2];
}

// Collects the picture's colours into `table` and `palette`, ordered by luminance so that
// neighbouring levels of a false-colour picture get neighbouring indices. False when there are
// more than 256.
bool findPalette(const std::uint8_t* rgb, std::size_t pixels, ColourTable& table, std::uint32_t* palette)
{
    std::fill(table.colours, table.colours + kSlots, kEmpty);
    table.count = 0;
    std::uint32_t previous = kEmpty;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint32_t colour = colourAt(rgb + 3 * i);
        if (colour == previous) {
            continue;
        }
        previous = colour;
        const std::size_t slot = findSlot(table, colour);
        if (table.colours[slot] == kEmpty) {
            if (table.count == 256) {
                return false;
            }
            table.colours[slot] = colour;
            palette[table.count++] = colour;
        }
    }
    // Luminance (ITU-R BT.601 weights) first, the colour itself to order equal luminances.
    std::uint64_t keys[256];
    for (int i = 0; i < table.count; ++i) {
        const std::uint32_t c = palette[i];
        const std::uint64_t luminance = 299U * (c >> 16U) + 587U * ((c >> 8U) & 0xFFU) + 114U * (c & 0xFFU);
        keys[i] = luminance << 24U | c;
    }
    std::sort(keys, keys + table.count);
    for (int i = 0; i < table.count; ++i) {
        palette[i] = static_cast<std::uint32_t>(keys[i] & 0xFFFFFFU);
        table.indices[findSlot(table, palette[i])] = static_cast<std::uint8_t>(i);
    }
    return true;
}

void toIndices(const ColourTable& table, const std::uint8_t* rgb, std::size_t width, std::uint8_t* out)
{
    std::uint32_t previous = kEmpty;
    std::uint8_t index = 0;
    for (std::size_t x = 0; x < width; ++x) {
        const std::uint32_t colour = colourAt(rgb + 3 * x);
        if (colour != previous) {
            previous = colour;
            index = table.indices[findSlot(table, colour)];
        }
        out[x] = index;
    }
}

std::uint8_t paeth(std::uint8_t left, std::uint8_t up, std::uint8_t upLeft)
{
    const int p = left + up - upLeft;
    const int toLeft = std::abs(p - left);
    const int toUp = std::abs(p - up);
    const int toUpLeft = std::abs(p - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft) {
        return left;
    }
    return toUp <= toUpLeft ? up : upLeft;
}

// Writes the filter's type byte and the filtered row into `out` (length + 1 bytes). `above` is the
// row above, zeros for the first. `filter` is one of PNG's five (Adaptive is taken as None).
void filterRow(PngFilter filter, const std::uint8_t* row, const std::uint8_t* above, std::size_t length,
               std::size_t bpp, std::uint8_t* out)
{
    out[0] = static_cast<std::uint8_t>(filter == PngFilter::Adaptive ? PngFilter::None : filter);
    std::uint8_t* target = out + 1;
    const std::size_t first = bpp < length ? bpp : length;
    switch (filter) {
    case PngFilter::None:
    case PngFilter::Adaptive:
        std::memcpy(target, row, length);
        break;
    case PngFilter::Sub:
        std::memcpy(target, row, first);
        for (std::size_t i = first; i < length; ++i) {
            target[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
        }
        break;
    case PngFilter::Up:
        for (std::size_t i = 0; i < length; ++i) {
            target[i] = static_cast<std::uint8_t>(row[i] - above[i]);
        }
        break;
    case PngFilter::Average:
        for (std::size_t i = 0; i < first; ++i) {
            target[i] = static_cast<std::uint8_t>(row[i] - above[i] / 2);
        }
        for (std::size_t i = first; i < length; ++i) {
            target[i] = static_cast<std::uint8_t>(row[i] - (row[i - bpp] + above[i]) / 2);
        }
        break;
    case PngFilter::Paeth:
        for (std::size_t i = 0; i < first; ++i) {
            target[i] = static_cast<std::uint8_t>(row[i] - above[i]);
        }
        for (std::size_t i = first; i < length; ++i) {
            target[i] = static_cast<std::uint8_t>(row[i] - paeth(row[i - bpp], above[i], above[i - bpp]));
        }
        break;
    }
}

// The usual estimate of how well a filtered row will compress: the sum of its bytes as signed numbers.
unsigned long long rowCost(const std::uint8_t* filtered, std::size_t length)
{
    unsigned long long sum = 0;
    for (std::size_t i = 0; i < length; ++i) {
        sum += filtered[i] < 128U ? filtered[i] : 256U - filtered[i];
    }
    return sum;
}

void put32(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 24U);
    at[1] = static_cast<std::uint8_t>(value >> 16U);
    at[2] = static_cast<std::uint8_t>(value >> 8U);
    at[3] = static_cast<std::uint8_t>(value);
}

// A chunk's type: four letters, no terminating zero.
void putType(std::uint8_t* at, const char* type)
{
    std::memcpy(at, type, 4);
}

// Puts the CRC-32 of a chunk's type and data, which start at `typeAndData`, right after them.
void putCrc(std::uint8_t* typeAndData, std::size_t dataLength)
{
    const uLong crc = crc32(0L, typeAndData, static_cast<uInt>(4 + dataLength));
    put32(typeAndData + 4 + dataLength, static_cast<std::uint32_t>(crc));
}

// Writes a whole chunk at `at`; gives its length, 12 + the data's.
std::size_t putChunk(std::uint8_t* at, const char* type, const std::uint8_t* data, std::size_t length)
{
    put32(at, static_cast<std::uint32_t>(length));
    putType(at + 4, type);
    if (length > 0) {
        std::memcpy(at + 8, data, length);
    }
    putCrc(at + 4, length);
    return 12 + length;
}

// Writes the signature, IHDR and, for an indexed picture, PLTE at `at`; gives where they end.
std::uint8_t* putHead(std::uint8_t* at, int width, int height, PngKind kind, const std::uint32_t* palette, int colours)
{
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::memcpy(at, signature, 8);
    at += 8;
    std::uint8_t header[13];
    put32(header, static_cast<std::uint32_t>(width));
    put32(header + 4, static_cast<std::uint32_t>(height));
    header[8] = 8;                                                             // bits a sample
    header[9] = kind == PngKind::Gray ? 0 : kind == PngKind::Indexed ? 3 : 2;  // colour type
    header[10] = 0;                                                            // deflate
    header[11] = 0;                                                            // the five filters
    header[12] = 0;                                                            // not interlaced
    at += putChunk(at, "IHDR", header, sizeof header);
    if (kind == PngKind::Indexed) {
        std::uint8_t entries[3 * 256];
        for (std::size_t i = 0; i < static_cast<std::size_t>(colours); ++i) {
            entries[3 * i] = static_cast<std::uint8_t>(palette[i] >> 16U);
            entries[3 * i + 1] = static_cast<std::uint8_t>(palette[i] >> 8U);
            entries[3 * i + 2] = static_cast<std::uint8_t>(palette[i]);
        }
        at += putChunk(at, "PLTE", entries, 3 * static_cast<std::size_t>(colours));
    }
    return at;
}

// Filters `row` as the settings say into `out` (room for five filtered rows for the adaptive
// filter); gives the filtered row to compress, its type byte first.
const std::uint8_t* filterAsSet(const PngSettings& settings, bool repeat, const std::uint8_t* row,
                                const std::uint8_t* above, std::size_t length, std::size_t bpp, std::uint8_t* out)
{
    if (repeat && settings.upForRepeats) {
        filterRow(PngFilter::Up, row, above, length, bpp, out);
        return out;
    }
    if (settings.filter != PngFilter::Adaptive) {
        filterRow(settings.filter, row, above, length, bpp, out);
        return out;
    }
    const std::uint8_t* best = out;
    unsigned long long bestCost = ~0ULL;
    for (int f = 0; f < 5; ++f) {
        std::uint8_t* candidate = out + static_cast<std::size_t>(f) * (length + 1);
        filterRow(static_cast<PngFilter>(f), row, above, length, bpp, candidate);
        const unsigned long long cost = rowCost(candidate + 1, length);
        if (cost < bestCost) {
            bestCost = cost;
            best = candidate;
        }
    }
    return best;
}

int zlibStrategy(PngStrategy strategy)
{
    switch (strategy) {
    case PngStrategy::Filtered:
        return Z_FILTERED;
    case PngStrategy::Rle:
        return Z_RLE;
    case PngStrategy::Default:
        break;
    }
    return Z_DEFAULT_STRATEGY;
}

// What one encoding needs besides the picture, all from malloc, so that running out of memory is a
// false return and not an exception.
struct Buffers {
    std::uint8_t* out = nullptr;       // the PNG being written
    std::uint8_t* rows = nullptr;      // two rows of palette indices, and a row of zeros
    std::uint8_t* filtered = nullptr;  // the filtered row, five of them for the adaptive filter
    ~Buffers()
    {
        std::free(out);
        std::free(rows);
        std::free(filtered);
    }
};

// Encodes with the settings given, or when null those chosen for the kind of picture and the scale.
// Gives the PNG from malloc and its length, or null when memory for it cannot be had.
std::uint8_t* encode(const std::uint8_t* pixels, int width, int height, int channels, int scale,
                     const PngSettings* given, std::size_t& length, PngKind* kindOut)
{
    length = 0;
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    ColourTable table;
    table.count = 0;
    std::uint32_t palette[256];
    PngKind kind = PngKind::Gray;
    if (channels == 3) {
        kind = findPalette(pixels, w * h, table, palette) ? PngKind::Indexed : PngKind::Rgb;
    }
    const PngSettings settings = given != nullptr ? *given : pngSettingsFor(kind, scale);
    const std::size_t bpp = kind == PngKind::Rgb ? 3 : 1;
    const std::size_t rowBytes = w * bpp;
    const std::size_t inputRow = w * static_cast<std::size_t>(channels);
    const int candidates = settings.filter == PngFilter::Adaptive ? 5 : 1;

    Buffers buffers;
    z_stream stream{};
    // The largest window (15 bits) and memory level (9): a little smaller, no slower.
    if (deflateInit2(&stream, settings.level, Z_DEFLATED, 15, 9, zlibStrategy(settings.strategy)) != Z_OK) {
        return nullptr;
    }
    // Signature, IHDR, PLTE and the IDAT's length and type before the compressed data; its CRC and
    // IEND after. zlib's bound holds for a stream compressed without flushes, as below.
    const std::size_t head = 8 + 25 + (kind == PngKind::Indexed ? 12 + 3 * static_cast<std::size_t>(table.count) : 0);
    const std::size_t filteredSize = (rowBytes + 1) * h;
    const std::size_t bound = deflateBound(&stream, static_cast<uLong>(filteredSize));
    const std::size_t capacity = head + 8 + bound + 4 + 12;
    buffers.out = static_cast<std::uint8_t*>(std::malloc(capacity));
    buffers.rows = static_cast<std::uint8_t*>(std::calloc(3, rowBytes));
    buffers.filtered = static_cast<std::uint8_t*>(std::malloc((rowBytes + 1) * static_cast<std::size_t>(candidates)));
    if (buffers.out == nullptr || buffers.rows == nullptr || buffers.filtered == nullptr) {
        deflateEnd(&stream);
        return nullptr;
    }

    std::uint8_t* at = putHead(buffers.out, width, height, kind, palette, table.count);
    std::uint8_t* idat = at;
    putType(idat + 4, "IDAT");
    stream.next_out = idat + 8;
    stream.avail_out = static_cast<uInt>(bound);

    // Two rows of indices, the new one written while the one above is still read.
    std::uint8_t* indexRows[2] = {buffers.rows, buffers.rows + rowBytes};
    int nextIndexRow = 0;
    const std::uint8_t* zeros = buffers.rows + 2 * rowBytes;
    const std::uint8_t* above = zeros;
    bool ok = true;
    for (std::size_t y = 0; y < h && ok; ++y) {
        const std::uint8_t* input = pixels + y * inputRow;
        const bool repeat = y > 0 && std::memcmp(input, input - inputRow, inputRow) == 0;
        const std::uint8_t* row = input;
        if (kind == PngKind::Indexed) {
            if (repeat) {
                row = above;
            } else {
                std::uint8_t* indices = indexRows[nextIndexRow];
                nextIndexRow = 1 - nextIndexRow;
                toIndices(table, input, w, indices);
                row = indices;
            }
        }
        const std::uint8_t* filtered = filterAsSet(settings, repeat, row, above, rowBytes, bpp, buffers.filtered);
        stream.next_in = filtered;
        stream.avail_in = static_cast<uInt>(rowBytes + 1);
        ok = deflate(&stream, y + 1 == h ? Z_FINISH : Z_NO_FLUSH) == (y + 1 == h ? Z_STREAM_END : Z_OK) &&
             stream.avail_in == 0;
        above = row;
    }
    const std::size_t compressed = stream.total_out;
    deflateEnd(&stream);
    if (!ok) {
        return nullptr;
    }
    put32(idat, static_cast<std::uint32_t>(compressed));
    putCrc(idat + 4, compressed);
    at = idat + 12 + compressed;
    at += putChunk(at, "IEND", nullptr, 0);
    length = static_cast<std::size_t>(at - buffers.out);
    if (kindOut != nullptr) {
        *kindOut = kind;
    }
    std::uint8_t* png = buffers.out;
    buffers.out = nullptr;  // handed to the caller
    return png;
}

}  // namespace

// Measured with bench/png_bench on the simulator's 999x999 frames (the figures are in DEVELOPING.md).
PngSettings pngSettingsFor(PngKind kind, int scale)
{
    switch (kind) {
    case PngKind::Gray:
        // As saved: Average leaves the sensor's noise as small differences, which run-length
        // matching packs within 0.2 % of the best found at a quarter of its time. Scaled: Sub makes
        // all but the first of each pixel's copies in a new row zero, and ordinary matching at
        // level 7 packs those; the copies of rows are zeros through Up.
        return scale == 1 ? PngSettings{PngFilter::Average, true, 1, PngStrategy::Rle}
                          : PngSettings{PngFilter::Sub, true, 7, PngStrategy::Default};
    case PngKind::Indexed:
        // With the palette ordered by luminance the indices are nearly the gray levels: the same
        // choices, level 6 where the scaled picture is already well below ImageMagick's.
        return scale == 1 ? PngSettings{PngFilter::Average, true, 1, PngStrategy::Rle}
                          : PngSettings{PngFilter::Sub, true, 6, PngStrategy::Default};
    case PngKind::Rgb:
        break;
    }
    // More than 256 colours: the smallest found within the time.
    return scale == 1 ? PngSettings{PngFilter::Up, true, 4, PngStrategy::Default}
                      : PngSettings{PngFilter::Paeth, true, 6, PngStrategy::Default};
}

std::uint8_t* encodePng(const std::uint8_t* pixels, int width, int height, int channels, int scale, std::size_t& length,
                        PngKind* kind)
{
    return encode(pixels, width, height, channels, scale, nullptr, length, kind);
}

bool encodePngWith(const std::uint8_t* pixels, int width, int height, int channels, const PngSettings& settings,
                   std::vector<std::uint8_t>& png, PngKind* kind)
{
    png.clear();
    std::size_t length = 0;
    std::uint8_t* encoded = encode(pixels, width, height, channels, 1, &settings, length, kind);
    if (encoded == nullptr) {
        return false;
    }
    png.assign(encoded, encoded + length);
    std::free(encoded);
    return true;
}
