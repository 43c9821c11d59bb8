// Checks of ircapture-png's output, kept apart so that a test can show that they fire.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How a raw file is laid out and how ircapture-png was told to read it.
struct RawLayout {
    int width;
    int height;
    int channels;  // 1: gray, 3: RGB24
    bool bgr;
    bool bottomUp;
    int scale;
};

// "" when the two byte strings are equal; else their lengths, or the first offset where they differ.
std::string firstDifference(const std::vector<std::uint8_t>& actual, const std::vector<std::uint8_t>& expected);

// "" when `png` is well formed, as a strict decoder wants it and stb_image does not check: the
// signature; chunks whose lengths fit the file and whose CRC-32s are right; a 13-byte IHDR first
// and an empty IEND last, nothing after it; for an indexed PNG a PLTE of 1 to 256 entries that
// every pixel's index stays within; image data that inflates, its Adler-32 right, to exactly one
// filter byte (0 to 4) and one row of 8-bit samples for each row. Else the first fault, in one line.
std::string pngStructureFault(const std::vector<std::uint8_t>& png);

// "" when `png` is well formed (pngStructureFault) and decodes to exactly the picture `raw` read
// with `layout` should give: R, G, B (or gray), rows top to bottom, each pixel scale x scale. Else
// what is wrong, in one line.
std::string pngMatchesRaw(const std::vector<std::uint8_t>& png, const std::vector<std::uint8_t>& raw,
                          const RawLayout& layout);

// The colour type in the PNG's header (0 gray, 2 RGB, 3 indexed), or -1 when it has no header.
int pngColourType(const std::vector<std::uint8_t>& png);

// A PNG of the pixels as they are, made by the tests' own encoder, for the checks' own test.
std::vector<std::uint8_t> encodeForTest(const std::vector<std::uint8_t>& pixels, int width, int height, int channels);
