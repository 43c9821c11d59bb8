// PNG encoding for ircapture-png and the pictures of ircapture-check's page, behind a few functions so that the library
// doing the compression (zlib) stays in one file (png_encode.cpp) and the rest of the program never sees its headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The three kinds of picture written, each compressed its own way.
enum class PngKind {
    Gray,     // 8-bit gray, one byte a pixel
    Indexed,  // a colour picture of at most 256 colours: a palette and one byte a pixel
    Rgb,      // a colour picture of more colours: 24-bit, three bytes a pixel
};

// The row filter put before each row (PNG's five, or each row's best by the usual estimate: the
// smallest sum of the filtered bytes taken as signed numbers).
enum class PngFilter { None, Sub, Up, Average, Paeth, Adaptive };

// zlib's way of looking for matches: its ordinary one, the one for filtered data, or runs only.
enum class PngStrategy { Default, Filtered, Rle };

struct PngSettings {
    PngFilter filter;
    bool upForRepeats;  // a row equal to the one above gets the Up filter (all zeros) whatever `filter` says
    int level;          // zlib's level, 1 to 9
    PngStrategy strategy;
};

// The settings encodePng uses for a kind of picture, scaled by `scale` (each pixel repeated
// scale x scale times); chosen by measurement (DEVELOPING.md, "ircapture-png's PNG encoder").
PngSettings pngSettingsFor(PngKind kind, int scale);

// Encodes a width x height image (each 1 to 4096) of `channels` bytes a pixel (1: 8-bit gray,
// 3: R, G, B), rows top to bottom with no padding, as a PNG: gray as 8-bit gray, colour as an
// indexed PNG when it has at most 256 colours (the palette ordered by luminance) and as 24-bit
// colour otherwise. `scale` is what the picture was scaled by; it only chooses the settings. Gives
// the PNG in memory from malloc, to be released with std::free, and its length; null when the
// memory for it cannot be had. `kind`, when not null, is set to the kind of PNG written.
std::uint8_t* encodePng(const std::uint8_t* pixels, int width, int height, int channels, int scale, std::size_t& length,
                        PngKind* kind = nullptr);

// The same with the settings given, for every kind of picture (for the benchmark that chooses them).
bool encodePngWith(const std::uint8_t* pixels, int width, int height, int channels, const PngSettings& settings,
                   std::vector<std::uint8_t>& png, PngKind* kind = nullptr);
