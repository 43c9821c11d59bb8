// ircapture-png: turns the two raw files that ircapture saves into PNG pictures. The raw files
// hold no size, so the user gives the one from ircapture's "  saved gray=WxH rgb" line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

// Exit statuses.
constexpr int kPngExitOk = 0;           // every PNG was written (or --help)
constexpr int kPngExitUsage = 1;        // the command line is wrong: nothing was read or written
constexpr int kPngExitBadInput = 2;     // a raw file is missing, unreadable or of the wrong length
constexpr int kPngExitWriteFailed = 3;  // a PNG could not be made or written (wins over 2)
constexpr int kPngExitReportLost = 4;   // as for 0, but the lines saying so could not be written

struct PngOptions {
    int width = 0;
    int height = 0;
    const char* folder = nullptr;  // null: the current folder
    bool bgr = false;              // the RGB24 file holds B, G, R
    bool bottomUp = false;         // the RGB24 file's rows run bottom to top
    int scale = 1;                 // each pixel becomes scale x scale pixels
    bool help = false;
    bool version = false;
};

// The largest picture --scale may make, in pixels each way: beyond it the memory needed grows
// past what a preview is worth (4096 x 4096 x 3 bytes is 48 MiB).
constexpr int kMaxScaledSide = 4096;

// Memory from malloc, released when the holder goes: an allocation that fails gives null, which
// the program reports, instead of throwing.
struct FreeBytes {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};
using Bytes = std::unique_ptr<std::uint8_t, FreeBytes>;
Bytes allocateBytes(std::size_t size);

// The picture to encode from a raw file's bytes: `channels` bytes a pixel, rows top to bottom,
// R, G, B, scaled. Null when its memory cannot be had. Also used by the PNG tests and the PNG
// benchmark, which encode the same pictures.
Bytes arrangePixels(const std::uint8_t* raw, const PngOptions& options, int channels);

// The whole program: converts both files and reports each on `out`, each fault on `err`.
int runPngTool(int count, const char* const* arguments, std::FILE* out, std::FILE* err);
