// How ircapture-png's settings were chosen: the simulated camera's thermal frame, several frames of
// it, encoded with every row filter, zlib level and strategy, for each kind of picture that
// ircapture-png writes (gray, indexed colour, 24-bit colour), scaled as --scale does. Prints, per
// kind, the candidates ordered by size with their time, and the settings ircapture-png uses ("=>";
// "-u" is the same without the Up filter for repeated rows).
// Usage: png_bench [--kind gray|indexed|rgb] WIDTH HEIGHT SCALE [FRAME...]   (default frames: 25 75 140;
// every kind unless one is named)
// The 24-bit picture is the frame smoothed (the mean of each pixel's 3x3 neighbourhood) and put
// through the same palette with its levels interpolated: a false-colour picture of more than 256
// colours, as an SDK that renders between its palette's levels would give.
#include "common/png_encode.h"
#include "png/convert.h"
#include "sim/scene.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Picture {
    std::vector<std::uint8_t> pixels;
    int channels;
};

// Each pixel scale x scale times, as ircapture-png's --scale makes it.
std::vector<std::uint8_t> scaled(const std::vector<std::uint8_t>& picture, int width, int height, int channels,
                                 int scale)
{
    PngOptions options;
    options.width = width;
    options.height = height;
    options.scale = scale;
    const Bytes arranged = arrangePixels(picture.data(), options, channels);
    if (!arranged) {
        return {};
    }
    const std::size_t size = picture.size() * static_cast<std::size_t>(scale) * static_cast<std::size_t>(scale);
    return std::vector<std::uint8_t>(arranged.get(), arranged.get() + size);
}

std::vector<std::uint8_t> manyColours(const std::vector<std::uint8_t>& gray, int width, int height)
{
    std::vector<std::uint8_t> rgb(gray.size() * 3);
    const auto w = static_cast<std::size_t>(width);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int sum = 0;
            int count = 0;
            for (int ny = y - 1; ny <= y + 1; ++ny) {
                for (int nx = x - 1; nx <= x + 1; ++nx) {
                    if (ny >= 0 && ny < height && nx >= 0 && nx < width) {
                        sum += gray[static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx)];
                        ++count;
                    }
                }
            }
            const int low = sum / count;
            const int high = low < 255 ? low + 1 : 255;
            std::uint8_t from[3];
            std::uint8_t to[3];
            paletteColour(static_cast<std::uint8_t>(low), from);
            paletteColour(static_cast<std::uint8_t>(high), to);
            std::uint8_t* pixel = rgb.data() + (static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 3;
            for (int k = 0; k < 3; ++k) {
                pixel[k] = static_cast<std::uint8_t>(from[k] + (to[k] - from[k]) * (sum - low * count) / count);
            }
        }
    }
    return rgb;
}

const char* filterName(PngFilter filter)
{
    static const char* const names[] = {"none", "sub", "up", "average", "paeth", "adaptive"};
    return names[static_cast<int>(filter)];
}

const char* strategyName(PngStrategy strategy)
{
    static const char* const names[] = {"default", "filtered", "rle"};
    return names[static_cast<int>(strategy)];
}

struct Result {
    PngSettings settings;
    std::size_t bytes;
    double ms;  // a frame, mean
};

// Encodes every picture; stops after the first when that took more than `limitMs` (bytes is then 0).
Result measure(const std::vector<Picture>& pictures, int width, int height, const PngSettings& settings, double limitMs)
{
    Result result{settings, 0, 0.0};
    std::vector<std::uint8_t> png;
    for (const Picture& picture : pictures) {
        const auto start = std::chrono::steady_clock::now();
        if (!encodePngWith(picture.pixels.data(), width, height, picture.channels, settings, png)) {
            std::fprintf(stderr, "png_bench: out of memory\n");
            std::exit(1);
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (ms > limitMs) {
            return Result{settings, 0, ms};
        }
        result.ms += ms;
        result.bytes += png.size();
    }
    result.ms /= static_cast<double>(pictures.size());
    return result;
}

void print(const char* mark, const Result& result, std::size_t frames)
{
    char level[8] = "-";
    if (result.settings.strategy != PngStrategy::Rle) {
        std::snprintf(level, sizeof level, "%d", result.settings.level);
    }
    std::printf("  %-2s filter %-8s level %-2s strategy %-8s Up for repeats %-3s %10zu B %8.1f ms a frame\n", mark,
                filterName(result.settings.filter), level, strategyName(result.settings.strategy),
                result.settings.upForRepeats ? "yes" : "no", result.bytes / frames, result.ms);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* const kindArguments[3] = {"gray", "indexed", "rgb"};
    int onlyKind = -1;
    if (argc > 2 && std::strcmp(argv[1], "--kind") == 0) {
        for (int k = 0; k < 3; ++k) {
            if (std::strcmp(argv[2], kindArguments[k]) == 0) {
                onlyKind = k;
            }
        }
        argc -= 2;
        argv += 2;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: png_bench [--kind gray|indexed|rgb] WIDTH HEIGHT SCALE [FRAME...]\n");
        return 2;
    }
    const int width = static_cast<int>(std::strtol(argv[1], nullptr, 10));
    const int height = static_cast<int>(std::strtol(argv[2], nullptr, 10));
    const int scale = static_cast<int>(std::strtol(argv[3], nullptr, 10));
    if (width < 1 || width > 999 || height < 1 || height > 999 || scale < 1 || scale > 16 ||
        width * scale > kMaxScaledSide || height * scale > kMaxScaledSide) {
        std::fprintf(stderr, "png_bench: WIDTH and HEIGHT 1 to 999, SCALE 1 to 16, as ircapture-png takes them\n");
        return 2;
    }
    std::vector<std::uint32_t> frames;
    for (int i = 4; i < argc; ++i) {
        frames.push_back(static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10)));
    }
    if (frames.empty()) {
        frames = {25, 75, 140};
    }
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<Picture> kinds[3];
    for (const std::uint32_t frame : frames) {
        std::vector<std::uint8_t> gray(pixels);
        renderGray(SimScene::Thermal, frame, width, height, gray.data());
        std::vector<std::uint8_t> rgb(pixels * 3);
        renderRgb24(SimScene::Thermal, gray.data(), pixels, rgb.data());
        kinds[0].push_back({scaled(gray, width, height, 1, scale), 1});
        kinds[1].push_back({scaled(rgb, width, height, 3, scale), 3});
        kinds[2].push_back({scaled(manyColours(gray, width, height), width, height, 3, scale), 3});
    }
    const PngKind kindOf[3] = {PngKind::Gray, PngKind::Indexed, PngKind::Rgb};
    const char* const kindNames[3] = {"gray", "indexed colour", "24-bit colour"};
    const int levels[] = {1, 2, 3, 4, 6, 7, 9};
    // Candidates far slower than ImageMagick's share could never be chosen: 150 ms a frame at scale 1.
    const double limitMs = 150.0 * scale * scale;
    for (int k = 0; k < 3; ++k) {
        if (onlyKind >= 0 && k != onlyKind) {
            continue;
        }
        std::size_t length = 0;
        PngKind written = PngKind::Gray;
        std::free(encodePng(kinds[k][0].pixels.data(), width * scale, height * scale, kinds[k][0].channels, scale,
                            length, &written));
        if (written != kindOf[k]) {
            std::fprintf(stderr, "png_bench: the %s picture was not written as such\n", kindNames[k]);
            return 1;
        }
        // zlib's run-length strategy does not look at the level: it is tried once.
        std::vector<Result> results;
        std::size_t tooSlow = 0;
        for (int f = 0; f < 6; ++f) {
            for (int s = 0; s < 3; ++s) {
                for (const int level : levels) {
                    if (static_cast<PngStrategy>(s) == PngStrategy::Rle && level != levels[0]) {
                        continue;
                    }
                    const PngSettings settings{static_cast<PngFilter>(f), true, level, static_cast<PngStrategy>(s)};
                    const Result result = measure(kinds[k], width * scale, height * scale, settings, limitMs);
                    if (result.bytes == 0) {
                        ++tooSlow;
                    } else {
                        results.push_back(result);
                    }
                }
            }
        }
        std::sort(results.begin(), results.end(), [](const Result& a, const Result& b) {
            return a.bytes != b.bytes ? a.bytes < b.bytes : a.ms < b.ms;
        });
        std::printf("%s, %dx%d at scale %d, %zu frames; %zu candidates over %.0f ms a frame left out; the 12 "
                    "smallest, then the smallest of each filter:\n",
                    kindNames[k], width, height, scale, frames.size(), tooSlow, limitMs);
        for (std::size_t i = 0; i < results.size() && i < 12; ++i) {
            print("", results[i], frames.size());
        }
        for (int f = 0; f < 6; ++f) {
            for (const Result& result : results) {
                if (static_cast<int>(result.settings.filter) == f) {
                    print("f", result, frames.size());
                    break;
                }
            }
        }
        const PngSettings chosen = pngSettingsFor(kindOf[k], scale);
        print("=>", measure(kinds[k], width * scale, height * scale, chosen, 1e9), frames.size());
        if (scale > 1) {
            PngSettings without = chosen;
            without.upForRepeats = false;
            print("-u", measure(kinds[k], width * scale, height * scale, without, 1e9), frames.size());
        }
        std::fflush(stdout);
    }
    return 0;
}
