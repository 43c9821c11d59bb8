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

// "" when `png` decodes to exactly the picture `raw` read with `layout` should give: R, G, B (or
// gray), rows top to bottom, each pixel scale x scale. Else what is wrong, in one line.
std::string pngMatchesRaw(const std::vector<std::uint8_t>& png, const std::vector<std::uint8_t>& raw,
                          const RawLayout& layout);

// The colour type in the PNG's header (0 gray, 2 RGB, 3 indexed), or -1 when it has no header.
int pngColourType(const std::vector<std::uint8_t>& png);

// A PNG of the pixels as they are, made by the tests' own encoder, for the checks' own test.
std::vector<std::uint8_t> encodeForTest(const std::vector<std::uint8_t>& pixels, int width, int height, int channels);
