// PNG encoding for ircapture-png, behind one function so that the library doing it stays in one
// file (png_encode.cpp) and the rest of the program never sees its headers.
#pragma once

#include <cstddef>
#include <cstdint>

// Encodes a width x height image of `channels` bytes a pixel (1: 8-bit gray, 3: R, G, B), rows
// top to bottom with no padding, as a PNG. Gives it in memory from malloc, to be released with
// std::free, and its length; null when the memory for it cannot be had.
std::uint8_t* encodePng(const std::uint8_t* pixels, int width, int height, int channels, std::size_t& length);
