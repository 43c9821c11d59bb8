#include "png_checks.h"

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

std::string pngMatchesRaw(const std::vector<std::uint8_t>& png, const std::vector<std::uint8_t>& raw,
                          const RawLayout& layout)
{
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* decoded = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 0);
    if (decoded == nullptr) {
        return std::string("the PNG cannot be decoded: ") + stbi_failure_reason();
    }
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
        const int rawRow = layout.bottomUp ? layout.height - 1 - y / layout.scale : y / layout.scale;
        for (int x = 0; x < scaledWidth; ++x) {
            const std::size_t rawPixel = static_cast<std::size_t>(rawRow) * static_cast<std::size_t>(layout.width) +
                                         static_cast<std::size_t>(x / layout.scale);
            for (std::size_t k = 0; k < bytes; ++k) {
                const std::size_t channel = layout.bgr ? bytes - 1 - k : k;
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
    if (png.size() < 33 || !std::equal(ihdr, ihdr + 4, png.begin() + 12)) {
        return -1;
    }
    return png[25];
}

std::vector<std::uint8_t> encodeForTest(const std::vector<std::uint8_t>& pixels, int width, int height, int channels)
{
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(pixels.data(), width * channels, width, height, channels, &length);
    std::vector<std::uint8_t> bytes(png, png + length);
    std::free(png);
    return bytes;
}
