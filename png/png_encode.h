// PNG encoding for ircapture-png, behind one function so that the library doing it stays in one
// file (png_encode.cpp) and the rest of the program never sees its headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Encodes a width x height image of `channels` bytes a pixel (1: 8-bit gray, 3: R, G, B), rows
// top to bottom with no padding, as a PNG in `png`. Returns false when the memory for it cannot be
// had; `png` is then empty.
bool encodePng(const std::uint8_t* pixels, int width, int height, int channels, std::vector<std::uint8_t>& png);
