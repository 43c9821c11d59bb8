/*
 * Checks PNG bytes in tests against what they should hold, using stb_image to decode and zlib for
 * CRCs and inflation. pngStructureFault walks the chunks itself. It verifies CRCs, chunk order,
 * IEND, the palette, and that the image data inflates to exactly the size the header implies, with
 * unfilteredMaximum undoing the row filters to find the largest palette index. pngMatchesRaw
 * decodes the PNG, runs the structure check, then rebuilds the expected pixels from a raw buffer
 * under a RawLayout and reports the first mismatch through firstDifference. Each check gives an
 * empty string on success and a one-line reason otherwise.
 */
#include "png_checks.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include "stb_image.h"

#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

// A length mismatch is reported before any byte is compared: {1,2,3} against {1,2} gives "3 bytes,
// not 2", against {1,2,4} "differ first at byte 2".
std::string firstDifference(const std::vector<std::uint8_t>& actual, const std::vector<std::uint8_t>& expected)
{
    if (actual.size() != expected.size()) {
        return std::to_string(actual.size()) + " bytes, not " + std::to_string(expected.size());
    }
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i]) {
            return "differ first at byte " + std::to_string(i);
        }
    }
    return "";
}

namespace {

// Reads four bytes at `at` as a big-endian number, the form PNG uses for lengths, sizes and CRCs;
// the caller must keep at + 3 in range.
std::uint32_t big32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) << 24U | static_cast<std::uint32_t>(bytes[at + 1]) << 16U |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8U | bytes[at + 3];
}

// Undoes the row filters of inflated image data in place and gives the largest sample left, or
// -1 when a filter byte is not one of PNG's five.
int unfilteredMaximum(std::vector<std::uint8_t>& data, std::size_t rowBytes, std::size_t bpp, std::size_t rows)
{
    int maximum = 0;
    for (std::size_t y = 0; y < rows; ++y) {
        // Each stored row is a filter byte then rowBytes samples, so for a 3-pixel RGB row
        // (rowBytes 9) row y begins at y * 10 + 1, just past its filter byte.
        std::uint8_t* row = data.data() + y * (rowBytes + 1) + 1;
        // Rows are undone top to bottom in place, so the row above already holds unfiltered
        // samples as the predictors need; the first row predicts from zeros.
        const std::uint8_t* above = y > 0 ? row - (rowBytes + 1) : nullptr;
        const int filter = row[-1];
        if (filter > 4) {
            return -1;
        }
        for (std::size_t i = 0; i < rowBytes; ++i) {
            // a is the same channel one pixel left, b the byte above, c the byte above-left, each
            // zero outside the picture.
            const int a = i >= bpp ? row[i - bpp] : 0;
            const int b = above != nullptr ? above[i] : 0;
            const int c = above != nullptr && i >= bpp ? above[i - bpp] : 0;
            int predicted = 0;
            if (filter == 1) {
                predicted = a;
            } else if (filter == 2) {
                predicted = b;
            } else if (filter == 3) {
                // The sum is taken in int, so 200 and 100 average to 150 rather than wrapping.
                predicted = (a + b) / 2;
            } else if (filter == 4) {
                const int p = a + b - c;
                const int pa = std::abs(p - a);
                const int pb = std::abs(p - b);
                const int pc = std::abs(p - c);
                // Ties go to a, then b, then c.
                predicted = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
            }
            // The addition wraps modulo 256: a stored 10 with prediction 250 restores to 4.
            row[i] = static_cast<std::uint8_t>(row[i] + predicted);
            // For an indexed picture the largest byte is the largest palette index used.
            maximum = std::max(maximum, static_cast<int>(row[i]));
        }
    }
    return maximum;
}

}  // namespace

std::string pngStructureFault(const std::vector<std::uint8_t>& png)
{
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || !std::equal(signature, signature + 8, png.begin())) {
        return "no PNG signature";
    }
    std::size_t at = 8;
    bool ended = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int colourType = -1;
    std::size_t paletteEntries = 0;
    std::vector<std::uint8_t> compressed;
    while (at < png.size()) {
        if (ended) {
            return std::to_string(png.size() - at) + " bytes after IEND";
        }
        // Every chunk needs at least 12 bytes: length, type and CRC around its data.
        if (png.size() - at < 12) {
            return "a chunk cut short at byte " + std::to_string(at);
        }
        const std::size_t length = big32(png, at);
        const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                               png.begin() + static_cast<std::ptrdiff_t>(at + 8));
        // Compared against what remains after the 12 fixed bytes, so a huge length cannot overflow
        // at + 12 + length.
        if (length > png.size() - at - 12) {
            return "the " + type + " chunk's length " + std::to_string(length) + " runs past the end";
        }
        // The CRC covers the type and data but not the length field.
        const uLong crc = crc32(0L, png.data() + at + 4, static_cast<uInt>(4 + length));
        if (big32(png, at + 8 + length) != static_cast<std::uint32_t>(crc)) {
            return "the " + type + " chunk's CRC is wrong";
        }
        const std::uint8_t* data = png.data() + at + 8;
        // IHDR must be first, appear nowhere else, and be exactly 13 bytes.
        if ((at == 8) != (type == "IHDR") || (type == "IHDR" && length != 13)) {
            return "the first chunk is not a 13-byte IHDR";
        }
        if (type == "IHDR") {
            width = big32(png, at + 8);
            height = big32(png, at + 12);
            // Any bit depth other than 8 leaves the colour type at -1, which the check after the
            // loop refuses.
            colourType = data[8] == 8 ? data[9] : -1;
        } else if (type == "PLTE") {
            // A palette holds 1 to 256 entries of three bytes each.
            if (length == 0 || length % 3 != 0 || length > std::size_t{3} * 256U) {
                return "a PLTE of " + std::to_string(length) + " bytes";
            }
            paletteEntries = length / 3;
        } else if (type == "IDAT") {
            // The data of all IDAT chunks are joined into one zlib stream; chunks of other types
            // are only CRC-checked and skipped.
            compressed.insert(compressed.end(), data, data + length);
        } else if (type == "IEND") {
            if (length != 0) {
                return "an IEND that is not empty";
            }
            ended = true;
        }
        at += 12 + length;
    }
    if (!ended) {
        return "no IEND";
    }
    if (colourType != 0 && colourType != 2 && colourType != 3) {
        return "not 8-bit gray, RGB or indexed";
    }
    // An indexed PNG must have a palette, and any other colour type is refused one.
    if ((colourType == 3) != (paletteEntries > 0)) {
        return colourType == 3 ? "an indexed PNG without PLTE" : "a PLTE in a PNG that is not indexed";
    }
    const std::size_t bpp = colourType == 2 ? 3 : 1;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * bpp;
    // For a 3x5 RGB picture rowBytes is 9 and the data must inflate to (9 + 1) * 5 = 50 bytes.
    const std::size_t expected = (rowBytes + 1) * height;
    // One byte more than expected, so that data too long shows as a failure to inflate.
    std::vector<std::uint8_t> inflated(expected + 1);
    // uncompress verifies the zlib Adler-32, so a damaged checksum gives Z_DATA_ERROR; output too
    // big for the buffer gives a status other than Z_OK.
    auto inflatedLength = static_cast<uLongf>(inflated.size());
    const int status =
        uncompress(inflated.data(), &inflatedLength, compressed.data(), static_cast<uLong>(compressed.size()));
    if (status != Z_OK) {
        return "the image data does not inflate (zlib status " + std::to_string(status) + ")";
    }
    // Catches data that inflates short, or exactly one byte too long, which the spare byte lets
    // through uncompress.
    if (inflatedLength != expected) {
        return "the image data inflates to " + std::to_string(inflatedLength) + " bytes, not " +
               std::to_string(expected);
    }
    const int maximum = unfilteredMaximum(inflated, rowBytes, bpp, height);
    if (maximum < 0) {
        return "a row filter that is not one of PNG's five";
    }
    // With 3 palette entries the valid indexes are 0 to 2, so a maximum of 3 fails.
    if (colourType == 3 && static_cast<std::size_t>(maximum) >= paletteEntries) {
        return "a pixel's index " + std::to_string(maximum) + " is past the palette's " +
               std::to_string(paletteEntries) + " entries";
    }
    return "";
}

std::string pngMatchesRaw(const std::vector<std::uint8_t>& png, const std::vector<std::uint8_t>& raw,
                          const RawLayout& layout)
{
    int width = 0;
    int height = 0;
    int channels = 0;
    // Asking for zero channels keeps the decoder's own count for the file.
    stbi_uc* decoded = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 0);
    if (decoded == nullptr) {
        return std::string("the PNG cannot be decoded: ") + stbi_failure_reason();
    }
    // The decoded buffer must be freed on this path too.
    const std::string fault = pngStructureFault(png);
    if (!fault.empty()) {
        stbi_image_free(decoded);
        return "the PNG is damaged: " + fault;
    }
    // Copied out so the decoder's buffer can be freed before the early returns below.
    const std::vector<std::uint8_t> picture(decoded, decoded + static_cast<std::size_t>(width) *
                                                                   static_cast<std::size_t>(height) *
                                                                   static_cast<std::size_t>(channels));
    stbi_image_free(decoded);
    const int scaledWidth = layout.width * layout.scale;
    const int scaledHeight = layout.height * layout.scale;
    if (width != scaledWidth || height != scaledHeight) {
        return "the PNG is " + std::to_string(width) + "x" + std::to_string(height) + ", not " +
               std::to_string(scaledWidth) + "x" + std::to_string(scaledHeight);
    }
    if (channels != layout.channels) {
        return "the PNG has " + std::to_string(channels) + " channel(s), not " + std::to_string(layout.channels);
    }
    // Where each byte of the picture comes from in the raw file, worked out pixel by pixel.
    std::vector<std::uint8_t> expected;
    expected.reserve(picture.size());
    const auto bytes = static_cast<std::size_t>(channels);
    for (int y = 0; y < scaledHeight; ++y) {
        // Each raw row fills scale output rows; with bottomUp the raw rows run last to first. For
        // height 5, scale 3 and bottomUp, output row 7 reads raw row 5 - 1 - 7 / 3 = 2.
        const int rawRow = layout.bottomUp ? layout.height - 1 - y / layout.scale : y / layout.scale;
        for (int x = 0; x < scaledWidth; ++x) {
            const std::size_t rawPixel = static_cast<std::size_t>(rawRow) * static_cast<std::size_t>(layout.width) +
                                         static_cast<std::size_t>(x / layout.scale);
            for (std::size_t k = 0; k < bytes; ++k) {
                // With bgr each raw pixel's bytes are read in reverse, so B, G, R become R, G, B;
                // a single channel is unaffected.
                const std::size_t channel = layout.bgr ? bytes - 1 - k : k;
                // at throws std::out_of_range when raw is shorter than the layout implies.
                expected.push_back(raw.at(rawPixel * bytes + channel));
            }
        }
    }
    const std::string difference = firstDifference(picture, expected);
    return difference.empty() ? "" : "the pixels " + difference;
}

int pngColourType(const std::vector<std::uint8_t>& png)
{
    // The signature (8 bytes), then IHDR: length, type, width, height, bit depth, colour type.
    static const char ihdr[] = "IHDR";
    // The 8-byte signature and 4-byte length put the type at 12 and the colour type at 25; 33
    // bytes cover a whole IHDR chunk. The signature itself is not compared.
    if (png.size() < 33 || !std::equal(ihdr, ihdr + 4, png.begin() + 12)) {
        return -1;
    }
    return png[25];
}

std::vector<std::uint8_t> encodeForTest(const std::vector<std::uint8_t>& pixels, int width, int height, int channels)
{
    int length = 0;
    // Rows are packed with stride width * channels; the returned buffer is copied out and then
    // released.
    unsigned char* png = stbi_write_png_to_mem(pixels.data(), width * channels, width, height, channels, &length);
    std::vector<std::uint8_t> bytes(png, png + length);
    std::free(png);
    return bytes;
}
