// The PNG encoder is stb_image_write, a small and widely used single-header library, with zlib
// doing the compression: stb's own deflate is simple and makes files about half again as large,
// more slowly. Both come from the system's packages (libstb-dev, zlib1g-dev, libz-mingw-w64-dev) or
// from vcpkg for Visual Studio, and are linked into the program, which then needs no DLL of its own.
#include "png_encode.h"

#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <utility>

namespace {

// One deflate pass over the filtered rows; false when zlib fails or the memory is not there.
bool deflateWith(const unsigned char* data, uLong length, int level, int strategy, unsigned char* out, uLong& size)
{
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, 15, 8, strategy) != Z_OK) {
        return false;
    }
    stream.next_in = const_cast<unsigned char*>(data);
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(size);
    const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    size = stream.total_out;
    deflateEnd(&stream);
    return done;
}

// stb hands over the filtered rows and frees what this returns with free(). Two passes, keeping the
// smaller: run-length matching alone, which suits a sensor's noisy gray frame best and costs
// little, and the usual search for longer matches tuned for filtered rows, which suits the colour
// picture's flat palette runs. Measured on a 999x999 simulated frame, level 5 of the latter gives
// nearly all that the higher levels do in under half their time.
unsigned char* zlibCompress(unsigned char* data, int length, int* outLength, int /*stbLevel*/)
{
    const auto input = static_cast<uLong>(length);
    const uLong bound = compressBound(input);
    auto* best = static_cast<unsigned char*>(std::malloc(bound));
    auto* other = static_cast<unsigned char*>(std::malloc(bound));
    uLong bestSize = bound;
    uLong otherSize = bound;
    const bool haveBest = best != nullptr && deflateWith(data, input, 9, Z_RLE, best, bestSize);
    const bool haveOther = other != nullptr && deflateWith(data, input, 5, Z_FILTERED, other, otherSize);
    if (haveOther && (!haveBest || otherSize < bestSize)) {
        std::swap(best, other);
        bestSize = otherSize;
    }
    std::free(other);
    if ((!haveBest && !haveOther) || bestSize > INT_MAX) {
        std::free(best);
        return nullptr;
    }
    *outLength = static_cast<int>(bestSize);
    return best;
}

}  // namespace

#define STBIW_ZLIB_COMPRESS zlibCompress
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

bool encodePng(const std::uint8_t* pixels, int width, int height, int channels, std::vector<std::uint8_t>& png)
{
    png.clear();
    // stb picks each row's filter by trying all five; zlibCompress above chooses its own settings.
    int length = 0;
    unsigned char* encoded = stbi_write_png_to_mem(pixels, width * channels, width, height, channels, &length);
    if (encoded == nullptr) {
        return false;
    }
    png.assign(encoded, encoded + length);
    std::free(encoded);
    return true;
}
