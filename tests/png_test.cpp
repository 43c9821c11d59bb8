// The real ircapture-png, run on raw files made by the test: every PNG it writes is decoded again
// (with stb_image, a decoder apart from the encoder; an indexed PNG to R, G, B) and compared with
// the raw bytes, and every bad
// input must give its one line, its status and leave an earlier PNG exactly as it was. The runs of
// a table are started together.
#include "child_process.h"
#include "common/png_encode.h"
#include "png/convert.h"
#include "png_checks.h"
#include "test_support.h"
#include "tool/capture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char kGrayBin[] = "official_gray3.bin";
const char kRgbBin[] = "official_rgb3.bin";
const char kGrayPng[] = "official_gray3.png";
const char kRgbPng[] = "official_rgb3.png";

// Distinct, irregular bytes, so that a pixel, a row or a channel taken from the wrong place shows.
std::vector<std::uint8_t> noise(std::size_t size, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = seed * 2654435761U + 1U;
    for (std::uint8_t& byte : bytes) {
        state = state * 1664525U + 1013904223U;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// An RGB24 picture of exactly `colours` distinct colours (white among them), as a palette picture:
// the first pixels take each colour once, the rest take them at random.
std::vector<std::uint8_t> paletted(std::size_t pixels, std::uint32_t colours, std::uint32_t seed)
{
    const std::vector<std::uint8_t> choice = noise(pixels * 2, seed);
    std::vector<std::uint8_t> rgb(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint32_t pick =
            i < colours ? static_cast<std::uint32_t>(i)
                        : (static_cast<std::uint32_t>(choice[2 * i]) << 8U | choice[2 * i + 1]) % colours;
        // An odd multiplier is one to one on 24 bits, so the colours differ.
        const std::uint32_t colour = ((pick * 2654435761U) & 0xFFFFFFU) ^ 0xFFFFFFU;
        rgb[3 * i] = static_cast<std::uint8_t>(colour >> 16U);
        rgb[3 * i + 1] = static_cast<std::uint8_t>(colour >> 8U);
        rgb[3 * i + 2] = static_cast<std::uint8_t>(colour);
    }
    return rgb;
}

std::size_t distinctColours(const std::vector<std::uint8_t>& rgb)
{
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        colours.insert(static_cast<std::uint32_t>(rgb[i]) << 16U | static_cast<std::uint32_t>(rgb[i + 1]) << 8U |
                       rgb[i + 2]);
    }
    return colours.size();
}

struct PngRun {
    fs::path work;
    ChildResult result;
};

// Runs the program once per entry, all at once, each in a fresh folder that `prepare` fills.
std::vector<PngRun> runPng(const std::vector<std::vector<std::string>>& argumentLists,
                           const std::function<void(std::size_t, const fs::path&)>& prepare,
                           long long fileSizeLimit = -1)
{
    std::vector<ChildRequest> requests;
    std::vector<PngRun> runs;
    for (std::size_t i = 0; i < argumentLists.size(); ++i) {
        const fs::path root = makeScratchFolder("png");
        PngRun run{root / "work", {}};
        fs::create_directories(run.work);
        fs::create_directories(root / "streams");
        prepare(i, run.work);
        ChildRequest request{IRCAPTURE_PNG_PROGRAM, run.work, root, {}, fileSizeLimit, root / "streams"};
        request.args = argumentLists[i];
        requests.push_back(request);
        runs.push_back(run);
    }
    const std::vector<ChildResult> results = runChildren(requests);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        runs[i].result = results[i];
    }
    return runs;
}

// The text with each line ended by LF alone, as Windows' text-mode output ends them with CR LF.
std::string lines(const std::string& text)
{
    std::string joined;
    for (const std::string& line : textLines(text)) {
        joined += line + "\n";
    }
    return joined;
}

void recordFigure(const char* name, std::size_t count)
{
    const char* path = std::getenv("IRCAPTURE_FIGURES");
    if (path == nullptr || *path == '\0') {
        return;
    }
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s: %llu\n", name, static_cast<unsigned long long>(count));
        std::fclose(file);
    }
}

TEST(PngRoundTrip, EveryPixelComesBackExactly)
{
    struct Case {
        int width;
        int height;
        std::vector<std::string> options;
        bool bgr;
        bool bottomUp;
        int scale;
        std::string folder;     // "" for the current folder; the files then go to work/frames
        std::uint32_t colours;  // 0: the RGB24 file is noise; else a palette picture of that many colours
    };
    // Noise of more than 256 colours makes a 24-bit PNG, fewer colours an indexed one.
    const std::vector<Case> cases = {
        {1, 1, {}, false, false, 1, "", 0},
        {1, 1, {"--bgr", "--bottom-up"}, true, true, 1, "", 0},
        {3, 5, {}, false, false, 1, "", 0},
        {3, 5, {"--bgr"}, true, false, 1, "frames", 0},
        {3, 5, {"--bottom-up"}, false, true, 1, "frames/", 0},
        {3, 5, {"--bgr", "--bottom-up"}, true, true, 1, "", 0},
        {3, 5, {"--scale", "3", "--bottom-up", "--bgr"}, true, true, 3, "frames", 0},
        {160, 120, {}, false, false, 1, "frames", 0},
        {160, 120, {"--bottom-up", "--bgr"}, true, true, 1, "", 0},
        {160, 120, {"--scale", "2"}, false, false, 2, "", 0},
        {1, 1, {"--scale", "16"}, false, false, 16, "", 0},
        {999, 999, {}, false, false, 1, "", 0},
        {999, 999, {"--bgr", "--bottom-up"}, true, true, 1, "frames", 0},
        {999, 1, {"--scale", "4"}, false, false, 4, "", 0},
        {3, 5, {"--scale", "3"}, false, false, 3, "", 1},
        {160, 120, {}, false, false, 1, "", 256},
        {160, 120, {"--bgr"}, true, false, 1, "", 257},
        {160, 120, {"--scale", "3", "--bottom-up"}, false, true, 3, "", 256},
        {999, 999, {"--bgr", "--bottom-up"}, true, true, 1, "", 188},
        {256, 64, {"--scale", "16", "--bgr"}, true, false, 16, "frames", 200},
    };
    std::vector<std::vector<std::string>> argumentLists;
    for (const Case& test : cases) {
        std::vector<std::string> arguments = test.options;
        arguments.push_back(std::to_string(test.width) + "x" + std::to_string(test.height));
        if (!test.folder.empty()) {
            arguments.push_back(test.folder);
        }
        argumentLists.push_back(arguments);
    }
    std::vector<std::vector<std::uint8_t>> grays;
    std::vector<std::vector<std::uint8_t>> rgbs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto pixels = static_cast<std::size_t>(cases[i].width) * static_cast<std::size_t>(cases[i].height);
        grays.push_back(noise(pixels, static_cast<std::uint32_t>(2 * i)));
        const auto seed = static_cast<std::uint32_t>(2 * i + 1);
        rgbs.push_back(cases[i].colours == 0 ? noise(pixels * 3, seed) : paletted(pixels, cases[i].colours, seed));
    }
    const std::vector<PngRun> runs = runPng(argumentLists, [&](std::size_t i, const fs::path& work) {
        const fs::path folder = cases[i].folder.empty() ? work : work / "frames";
        fs::create_directories(folder);
        writeBytes(folder / kGrayBin, grays[i]);
        writeBytes(folder / kRgbBin, rgbs[i]);
    });

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& test = cases[i];
        std::string prefix = test.folder;
        if (!prefix.empty() && prefix.back() != '/') {
            prefix += static_cast<char>(fs::path::preferred_separator);
        }
        const int width = test.width * test.scale;
        const int height = test.height * test.scale;
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(testing::PrintToString(argumentLists[i]));
        const PngRun& run = runs[i];
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(run.result.err, "");
        std::string out = "wrote " + prefix;
        out += kGrayPng;
        out += " (" + size + ", 8-bit gray)\nwrote ";
        out += prefix;
        out += kRgbPng;
        out += " (" + size + ", 24-bit colour)\n";
        EXPECT_EQ(lines(run.result.out), out);
        const fs::path folder = test.folder.empty() ? run.work : run.work / "frames";
        const std::vector<std::string> expectedEntries = {kGrayBin, kGrayPng, kRgbBin, kRgbPng};
        EXPECT_EQ(folderEntries(folder), expectedEntries);

        const RawLayout grayLayout{test.width, test.height, 1, false, false, test.scale};
        const RawLayout rgbLayout{test.width, test.height, 3, test.bgr, test.bottomUp, test.scale};
        const std::vector<std::uint8_t> grayPng = readBytes(folder / kGrayPng);
        const std::vector<std::uint8_t> rgbPng = readBytes(folder / kRgbPng);
        EXPECT_EQ(pngMatchesRaw(grayPng, grays[i], grayLayout), "");
        EXPECT_EQ(pngMatchesRaw(rgbPng, rgbs[i], rgbLayout), "");
        EXPECT_EQ(pngColourType(grayPng), 0);
        EXPECT_EQ(pngColourType(rgbPng), distinctColours(rgbs[i]) <= 256 ? 3 : 2) << distinctColours(rgbs[i]);
    }
    recordFigure("ircapture-png round trips", cases.size());
}

// The checker the round trips lean on must see each fault it is there for.
TEST(PngChecks, FindEveryKindOfMismatch)
{
    const std::vector<std::uint8_t> rgb = noise(45, 7);  // 3x5 RGB24
    const RawLayout plain{3, 5, 3, false, false, 1};
    const std::vector<std::uint8_t> good = encodeForTest(rgb, 3, 5, 3);
    ASSERT_EQ(pngMatchesRaw(good, rgb, plain), "");

    std::vector<std::uint8_t> changed = rgb;
    changed[20] ^= 1U;
    EXPECT_EQ(pngMatchesRaw(encodeForTest(changed, 3, 5, 3), rgb, plain), "the pixels differ first at byte 20");
    EXPECT_EQ(pngMatchesRaw(good, rgb, RawLayout{3, 5, 3, true, false, 1}), "the pixels differ first at byte 0");
    EXPECT_EQ(pngMatchesRaw(good, rgb, RawLayout{3, 5, 3, false, true, 1}), "the pixels differ first at byte 0");
    EXPECT_EQ(pngMatchesRaw(good, rgb, RawLayout{5, 3, 3, false, false, 1}), "the PNG is 3x5, not 5x3");
    EXPECT_EQ(pngMatchesRaw(good, rgb, RawLayout{1, 3, 3, false, false, 5}), "the PNG is 3x5, not 5x15");
    const std::vector<std::uint8_t> gray(15, 9);
    EXPECT_EQ(pngMatchesRaw(encodeForTest(gray, 3, 5, 1), rgb, plain), "the PNG has 1 channel(s), not 3");
    EXPECT_EQ(pngMatchesRaw({1, 2, 3}, rgb, plain).rfind("the PNG cannot be decoded", 0), 0U);
    EXPECT_EQ(firstDifference({1, 2, 3}, {1, 2, 3}), "");
    EXPECT_EQ(firstDifference({1, 2, 3}, {1, 2}), "3 bytes, not 2");
    EXPECT_EQ(firstDifference({1, 2, 3}, {1, 2, 4}), "differ first at byte 2");
    EXPECT_EQ(pngColourType(good), 2);
    EXPECT_EQ(pngColourType(encodeForTest(gray, 3, 5, 1)), 0);
    EXPECT_EQ(pngColourType({1, 2, 3}), -1);
}

// ircapture-png's own PNG of the pixels, as the program encodes them at scale 1; empty when it
// could not be made.
std::vector<std::uint8_t> programPng(const std::vector<std::uint8_t>& pixels, int width, int height, int channels)
{
    std::size_t length = 0;
    const Bytes encoded(encodePng(pixels.data(), width, height, channels, 1, length));
    return encoded ? std::vector<std::uint8_t>(encoded.get(), encoded.get() + length) : std::vector<std::uint8_t>();
}

// An indexed PNG is decoded to R, G, B through its palette: a palette entry that is wrong is a wrong
// pixel wherever the entry is used. The PNG is ircapture-png's own, with one entry changed after.
TEST(PngChecks, FindAWrongPixelInAnIndexedPng)
{
    const RawLayout plain{3, 5, 3, false, false, 1};
    const std::vector<std::uint8_t> rgb = paletted(15, 4, 8);
    const std::vector<std::uint8_t> indexed = programPng(rgb, 3, 5, 3);
    ASSERT_FALSE(indexed.empty());
    ASSERT_EQ(pngColourType(indexed), 3);
    ASSERT_EQ(pngMatchesRaw(indexed, rgb, plain), "");

    // The PLTE chunk follows IHDR (8 + 25 bytes): its length, type, 3 bytes an entry, CRC.
    ASSERT_EQ(std::string(indexed.begin() + 37, indexed.begin() + 41), "PLTE");
    const std::size_t length = static_cast<std::size_t>(indexed[35]) << 8U | indexed[36];
    ASSERT_EQ(length, 12U);
    std::vector<std::uint8_t> wrong = indexed;
    wrong[41 + 1] ^= 0x10U;  // entry 0's green
    const uLong crc = crc32(0L, wrong.data() + 37, static_cast<uInt>(4 + length));
    for (std::size_t k = 0; k < 4; ++k) {
        wrong[41 + length + k] = static_cast<std::uint8_t>(crc >> (24U - 8U * k));
    }
    std::size_t first = 0;  // the first pixel of entry 0's colour
    while (first < 15 && !std::equal(rgb.begin() + static_cast<std::ptrdiff_t>(3 * first),
                                     rgb.begin() + static_cast<std::ptrdiff_t>(3 * first + 3), indexed.begin() + 41)) {
        ++first;
    }
    ASSERT_LT(first, 15U);
    EXPECT_EQ(pngMatchesRaw(wrong, rgb, plain), "the pixels differ first at byte " + std::to_string(3 * first + 1));
}

// stb_image, which decodes every PNG in these tests, reads past CRCs, the Adler-32 and what follows
// IEND, and a strict decoder (libpng, and so ImageMagick) refuses a PNG with any of them wrong: the
// structure is checked apart, and here it is shown to fire on each fault, in ircapture-png's own PNG.
TEST(PngChecks, FindADamagedChunkOrImageData)
{
    const RawLayout plain{3, 5, 3, false, false, 1};
    const std::vector<std::uint8_t> rgb = paletted(15, 4, 8);
    const std::vector<std::uint8_t> good = programPng(rgb, 3, 5, 3);
    ASSERT_FALSE(good.empty());
    ASSERT_EQ(pngColourType(good), 3);
    ASSERT_EQ(pngStructureFault(good), "");
    ASSERT_EQ(pngStructureFault(encodeForTest(rgb, 3, 5, 3)), "");

    // Where a chunk starts (its length field), or the file's end.
    const auto chunkAt = [](const std::vector<std::uint8_t>& png, const char* type) {
        std::size_t at = 8;
        while (at + 8 <= png.size() && std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                                   png.begin() + static_cast<std::ptrdiff_t>(at + 8)) != type) {
            at += 12 + (static_cast<std::size_t>(png[at + 2]) << 8U | png[at + 3]);
        }
        return at;
    };
    // The PNG with a chunk's data replaced, its length and CRC made right for the new data.
    const auto withData = [&](const char* type, const std::function<void(std::vector<std::uint8_t>&)>& change) {
        const std::size_t at = chunkAt(good, type);
        const std::size_t length = static_cast<std::size_t>(good[at + 2]) << 8U | good[at + 3];
        std::vector<std::uint8_t> data(good.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                       good.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        change(data);
        std::vector<std::uint8_t> chunk = {0, 0, static_cast<std::uint8_t>(data.size() >> 8U),
                                           static_cast<std::uint8_t>(data.size())};
        chunk.insert(chunk.end(), good.begin() + static_cast<std::ptrdiff_t>(at + 4),
                     good.begin() + static_cast<std::ptrdiff_t>(at + 8));
        chunk.insert(chunk.end(), data.begin(), data.end());
        const uLong crc = crc32(0L, chunk.data() + 4, static_cast<uInt>(4 + data.size()));
        for (std::size_t k = 0; k < 4; ++k) {
            chunk.push_back(static_cast<std::uint8_t>(crc >> (24U - 8U * k)));
        }
        std::vector<std::uint8_t> png(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(at));
        png.insert(png.end(), chunk.begin(), chunk.end());
        png.insert(png.end(), good.begin() + static_cast<std::ptrdiff_t>(at + 12 + length), good.end());
        return png;
    };
    const auto crcFlipped = [&](const char* type) {
        std::vector<std::uint8_t> png = good;
        const std::size_t at = chunkAt(good, type);
        png[at + 8 + (static_cast<std::size_t>(good[at + 2]) << 8U | good[at + 3])] ^= 0x01U;
        return png;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> png;
        std::string fault;
    };
    std::vector<std::uint8_t> trailing = good;
    trailing.push_back(0);
    const std::vector<Case> cases = {
        {"IHDR's CRC", crcFlipped("IHDR"), "the IHDR chunk's CRC is wrong"},
        {"PLTE's CRC", crcFlipped("PLTE"), "the PLTE chunk's CRC is wrong"},
        {"IDAT's CRC", crcFlipped("IDAT"), "the IDAT chunk's CRC is wrong"},
        {"IEND's CRC", crcFlipped("IEND"), "the IEND chunk's CRC is wrong"},
        {"a byte after IEND", trailing, "1 bytes after IEND"},
        {"no IEND", std::vector<std::uint8_t>(good.begin(), good.end() - 12), "no IEND"},
        {"the Adler-32", withData("IDAT", [](std::vector<std::uint8_t>& data) { data.back() ^= 0x01U; }),
         "the image data does not inflate (zlib status " + std::to_string(Z_DATA_ERROR) + ")"},
        {"a palette one entry short",
         withData("PLTE", [](std::vector<std::uint8_t>& data) { data.resize(data.size() - 3); }),
         "a pixel's index 3 is past the palette's 3 entries"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(pngStructureFault(test.png), test.fault) << test.name;
        EXPECT_NE(pngMatchesRaw(test.png, rgb, plain), "") << test.name;
    }
}

// Every setting the encoder may be given, on each kind of picture, decoded again: the program uses
// one setting a kind and scale, the benchmark that chooses them all. Rows repeat as --scale makes
// them (by 1, 2 and 3, so that new rows fall on even and odd rows alike), and a picture's first row
// and first pixel are filtered against zeros.
TEST(PngEncoder, EverySettingGivesThePixelsBack)
{
    struct Picture {
        const char* name;
        int channels;
        std::uint32_t colours;  // 0: noise
        int expectedType;
    };
    const std::vector<Picture> pictures = {
        {"gray", 1, 0, 0},
        {"indexed", 3, 200, 3},
        {"24-bit", 3, 0, 2},
    };
    const int width = 37;
    const int height = 23;
    for (const Picture& picture : pictures) {
        const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        const std::vector<std::uint8_t> raw = picture.channels == 1  ? noise(pixels, 31)
                                              : picture.colours == 0 ? noise(pixels * 3, 32)
                                                                     : paletted(pixels, picture.colours, 33);
        for (int scale = 1; scale <= 3; ++scale) {
            const RawLayout layout{width, height, picture.channels, false, false, scale};
            PngOptions options;
            options.width = width;
            options.height = height;
            options.scale = scale;
            const Bytes scaled = arrangePixels(raw.data(), options, picture.channels);
            ASSERT_TRUE(scaled);
            for (int filter = 0; filter <= static_cast<int>(PngFilter::Adaptive); ++filter) {
                for (const bool upForRepeats : {false, true}) {
                    for (int strategy = 0; strategy <= static_cast<int>(PngStrategy::Rle); ++strategy) {
                        const PngSettings settings{static_cast<PngFilter>(filter), upForRepeats, strategy == 0 ? 9 : 1,
                                                   static_cast<PngStrategy>(strategy)};
                        SCOPED_TRACE(std::string(picture.name) + " scale " + std::to_string(scale) + " filter " +
                                     std::to_string(filter) + " Up for repeats " + std::to_string(upForRepeats) +
                                     " strategy " + std::to_string(strategy));
                        std::vector<std::uint8_t> png;
                        ASSERT_TRUE(encodePngWith(scaled.get(), width * scale, height * scale, picture.channels,
                                                  settings, png));
                        EXPECT_EQ(pngColourType(png), picture.expectedType);
                        EXPECT_EQ(pngMatchesRaw(png, raw, layout), "");
                    }
                }
            }
        }
    }
}

// What a run finds in its folder before it starts.
enum class Raw { Good, Missing, Short, Long, Folder };

TEST(PngBadInput, OneLineAStatusAndEarlierPngsLeftAsTheyWere)
{
    const std::size_t pixels = 12;  // the 4x3 frame of every case
    struct Case {
        std::vector<std::string> arguments;
        Raw gray;
        Raw rgb;
        bool grayPngBlocked;  // a folder stands where official_gray3.png goes
        int status;
        std::string err;  // the whole of standard error; a line ending in "..." is checked up to there
        bool grayWritten;
        bool rgbWritten;
    };
    const std::string sizeError = "ircapture-png: the size must be WIDTHxHEIGHT, each 1 to 999, as in ircapture's "
                                  "\"saved gray=WxH rgb\" line, not ";
    const std::vector<Case> cases = {
        {{"0x3"}, Raw::Good, Raw::Good, false, 1, sizeError + "\"0x3\"\n", false, false},
        {{"4x0"}, Raw::Good, Raw::Good, false, 1, sizeError + "\"4x0\"\n", false, false},
        {{"1000x3"}, Raw::Good, Raw::Good, false, 1, sizeError + "\"1000x3\"\n", false, false},
        {{"4x1000"}, Raw::Good, Raw::Good, false, 1, sizeError + "\"4x1000\"\n", false, false},
        {{"4"}, Raw::Good, Raw::Good, false, 1, sizeError + "\"4\"\n", false, false},
        {{"4x"}, Raw::Good, Raw::Good, false, 1, sizeError + "\"4x\"\n", false, false},
        {{"x3"}, Raw::Good, Raw::Good, false, 1, sizeError + "\"x3\"\n", false, false},
        {{"+4x3"}, Raw::Good, Raw::Good, false, 1, sizeError + "\"+4x3\"\n", false, false},
        {{"4x3x1"}, Raw::Good, Raw::Good, false, 1, sizeError + "\"4x3x1\"\n", false, false},
        {{"4 x3"}, Raw::Good, Raw::Good, false, 1, sizeError + "\"4 x3\"\n", false, false},
        {{""}, Raw::Good, Raw::Good, false, 1, sizeError + "\"\"\n", false, false},
        {{},
         Raw::Good,
         Raw::Good,
         false,
         1,
         "ircapture-png: the size is missing (see --help)\n"
         "Usage: ircapture-png [--bgr] [--bottom-up] [--scale N] WIDTHxHEIGHT [FOLDER]\n",
         false,
         false},
        {{"--flip", "4x3"},
         Raw::Good,
         Raw::Good,
         false,
         1,
         "ircapture-png: unknown option \"--flip\" (see --help)\n",
         false,
         false},
        {{"4x3", ".", "more"},
         Raw::Good,
         Raw::Good,
         false,
         1,
         "ircapture-png: one folder at most, not also \"more\" (see --help)\n",
         false,
         false},
        {{"4x3", "--scale"},
         Raw::Good,
         Raw::Good,
         false,
         1,
         "ircapture-png: --scale needs a whole number from 1 to 16\n",
         false,
         false},
        {{"--scale", "0", "4x3"},
         Raw::Good,
         Raw::Good,
         false,
         1,
         "ircapture-png: --scale needs a whole number from 1 to 16, not \"0\"\n",
         false,
         false},
        {{"--scale", "17", "4x3"},
         Raw::Good,
         Raw::Good,
         false,
         1,
         "ircapture-png: --scale needs a whole number from 1 to 16, not \"17\"\n",
         false,
         false},
        {{"--scale", "2.5", "4x3"},
         Raw::Good,
         Raw::Good,
         false,
         1,
         "ircapture-png: --scale needs a whole number from 1 to 16, not \"2.5\"\n",
         false,
         false},
        {{"--scale", "5", "820x3"},
         Raw::Good,
         Raw::Good,
         false,
         1,
         "ircapture-png: --scale 5 makes 4100x15 pixels, more than 4096 each way\n",
         false,
         false},
        {{"4x3"},
         Raw::Missing,
         Raw::Good,
         false,
         2,
         "ircapture-png: cannot read official_gray3.bin: No such file or directory\n",
         false,
         true},
        {{"4x3"},
         Raw::Good,
         Raw::Missing,
         false,
         2,
         "ircapture-png: cannot read official_rgb3.bin: No such file or directory\n",
         true,
         false},
        {{"4x3", "nowhere/"},
         Raw::Good,
         Raw::Good,
         false,
         2,
         "ircapture-png: cannot read nowhere/official_gray3.bin: No such file or directory\n"
         "ircapture-png: cannot read nowhere/official_rgb3.bin: No such file or directory\n",
         false,
         false},
        {{"4x3", "no\x1b[2Jwhere/"},
         Raw::Good,
         Raw::Good,
         false,
         2,
         "ircapture-png: cannot read no\\x1B[2Jwhere/official_gray3.bin: ...\n"
         "ircapture-png: cannot read no\\x1B[2Jwhere/official_rgb3.bin: ...\n",
         false,
         false},
        {{"4x3"},
         Raw::Short,
         Raw::Long,
         false,
         2,
         "ircapture-png: official_gray3.bin is 11 bytes long, but 4x3 gray (width x height) needs 12\n"
         "ircapture-png: official_rgb3.bin is 37 bytes long, but 4x3 RGB24 (width x height x 3) needs 36\n",
         false,
         false},
        {{"4x3"},
         Raw::Good,
         Raw::Long,
         false,
         2,
         "ircapture-png: official_rgb3.bin is 37 bytes long, but 4x3 RGB24 (width x height x 3) needs 36\n",
         true,
         false},
        {{"4x3"}, Raw::Folder, Raw::Good, false, 2, "ircapture-png: cannot read official_gray3.bin: ...", false, true},
        {{"4x3"},
         Raw::Good,
         Raw::Good,
         true,
         3,
         "ircapture-png: cannot write official_gray3.png: it is a folder",
         false,
         true},
        {{"4x3"},
         Raw::Good,
         Raw::Missing,
         true,
         3,
         "ircapture-png: cannot write official_gray3.png: it is a folder\n"
         "ircapture-png: cannot read official_rgb3.bin: No such file or directory\n",
         false,
         false},
    };
    const std::vector<std::uint8_t> gray = noise(pixels, 11);
    const std::vector<std::uint8_t> rgb = noise(pixels * 3, 12);
    // Earlier PNGs, which must survive every run that does not write a new one.
    const std::vector<std::uint8_t> earlierGray = noise(100, 13);
    const std::vector<std::uint8_t> earlierRgb = noise(200, 14);
    auto place = [](const fs::path& path, Raw raw, const std::vector<std::uint8_t>& bytes) {
        switch (raw) {
        case Raw::Good:
            writeBytes(path, bytes);
            break;
        case Raw::Short:
            writeBytes(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1));
            break;
        case Raw::Long: {
            std::vector<std::uint8_t> longer = bytes;
            longer.push_back(0);
            writeBytes(path, longer);
            break;
        }
        case Raw::Folder:
            fs::create_directories(path);
            break;
        case Raw::Missing:
            break;
        }
    };
    std::vector<std::vector<std::string>> argumentLists;
    argumentLists.reserve(cases.size());
    for (const Case& test : cases) {
        argumentLists.push_back(test.arguments);
    }
    const std::vector<PngRun> runs = runPng(argumentLists, [&](std::size_t i, const fs::path& work) {
        place(work / kGrayBin, cases[i].gray, gray);
        place(work / kRgbBin, cases[i].rgb, rgb);
        if (cases[i].grayPngBlocked) {
            fs::create_directories(work / kGrayPng);
        } else {
            writeBytes(work / kGrayPng, earlierGray);
        }
        writeBytes(work / kRgbPng, earlierRgb);
    });

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& test = cases[i];
        SCOPED_TRACE(testing::PrintToString(test.arguments));
        const PngRun& run = runs[i];
        EXPECT_EQ(run.result.status, test.status);
        const std::vector<std::string> errLines = textLines(run.result.err);
        const std::vector<std::string> expectedLines = textLines(test.err);
        ASSERT_EQ(errLines.size(), expectedLines.size()) << run.result.err;
        for (std::size_t line = 0; line < errLines.size(); ++line) {
            const std::string& expected = expectedLines[line];
            const std::size_t dots = expected.find("...");
            // The system's own reason, which differs between platforms, stands as "..." at the end.
            EXPECT_EQ(dots == std::string::npos ? errLines[line] : errLines[line].substr(0, dots),
                      expected.substr(0, dots));
        }
        std::string out;
        if (test.grayWritten) {
            out += "wrote official_gray3.png (4x3, 8-bit gray)\n";
        }
        if (test.rgbWritten) {
            out += "wrote official_rgb3.png (4x3, 24-bit colour)\n";
        }
        EXPECT_EQ(lines(run.result.out), out);

        if (test.grayWritten) {
            EXPECT_EQ(pngMatchesRaw(readBytes(run.work / kGrayPng), gray, RawLayout{4, 3, 1, false, false, 1}), "");
        } else if (!test.grayPngBlocked) {
            EXPECT_EQ(firstDifference(readBytes(run.work / kGrayPng), earlierGray), "") << "the earlier gray PNG";
        }
        if (test.rgbWritten) {
            EXPECT_EQ(pngMatchesRaw(readBytes(run.work / kRgbPng), rgb, RawLayout{4, 3, 3, false, false, 1}), "");
        } else {
            EXPECT_EQ(firstDifference(readBytes(run.work / kRgbPng), earlierRgb), "") << "the earlier RGB PNG";
        }
        // Nothing half-written, no temporary file left.
        for (const std::string& name : folderEntries(run.work)) {
            EXPECT_TRUE(name.rfind("official_", 0) == 0 && name.find(".tmp") == std::string::npos) << name;
        }
    }
    recordFigure("ircapture-png bad inputs", cases.size());
}

// A PNG whose write fails half-way (the file-size limit stops it) must leave the earlier one as it
// was and no temporary file. On Linux the limit is set on the child; a Windows program cannot do
// that, so under Wine the test list runs this test again with IRCAPTURE_FSIZE_LIMIT set, and the
// emulator wrapper limits the whole test process and so the program it starts.
TEST(PngBadInput, AWriteThatFailsHalfWayLeavesTheEarlierPng)
{
    // The raw gray file (10000 bytes) fits under the limit, its PNG (noise hardly compresses) does not.
    const long long limit = 10050;
    const char* outside = std::getenv("IRCAPTURE_FSIZE_LIMIT");
    if (!childFileSizeLimitSupported() && (outside == nullptr || std::strtoll(outside, nullptr, 10) != limit)) {
        GTEST_SKIP() << "runs under Wine with IRCAPTURE_FSIZE_LIMIT=" << limit;
    }
    const std::vector<std::uint8_t> gray = noise(10000, 21);
    const std::vector<std::uint8_t> earlier = noise(100, 22);
    const std::vector<PngRun> runs = runPng(
        {{"100x100"}},
        [&](std::size_t, const fs::path& work) {
            writeBytes(work / kGrayBin, gray);
            writeBytes(work / kGrayPng, earlier);
        },
        childFileSizeLimitSupported() ? limit : -1);
    const PngRun& run = runs[0];
    EXPECT_EQ(run.result.status, 3);
    // The system's reason differs: Linux says the file is too large, Wine that an argument is invalid.
    const std::vector<std::string> err = textLines(run.result.err);
    ASSERT_EQ(err.size(), 2U) << run.result.err;
    EXPECT_EQ(err[0].rfind("ircapture-png: cannot write official_gray3.png: ", 0), 0U) << err[0];
    EXPECT_EQ(err[1], "ircapture-png: cannot read official_rgb3.bin: No such file or directory");
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(firstDifference(readBytes(run.work / kGrayPng), earlier), "");
    EXPECT_EQ(folderEntries(run.work), (std::vector<std::string>{kGrayBin, kGrayPng}));
    recordFigure("ircapture-png file faults", 1);
}

#if !defined(_WIN32)
// A pipe under a raw file's name: refused at once, where opening it would wait for a writer for
// ever; the other file is still converted.
TEST(PngBadInput, APipeUnderARawFilesNameIsRefusedWithoutWaiting)
{
    const std::vector<std::uint8_t> rgb = noise(36, 23);
    const std::vector<PngRun> runs = runPng({{"4x3"}}, [&](std::size_t, const fs::path& work) {
        ASSERT_EQ(mkfifo((work / kGrayBin).c_str(), 0600), 0);
        writeBytes(work / kRgbBin, rgb);
    });
    const PngRun& run = runs[0];
    EXPECT_EQ(run.result.status, 2);
    EXPECT_EQ(run.result.err, "ircapture-png: cannot read official_gray3.bin: not a regular file\n");
    EXPECT_EQ(folderEntries(run.work), (std::vector<std::string>{kGrayBin, kRgbBin, kRgbPng}));
}
#endif

#if !defined(_WIN32)
// The "wrote" lines are the only word that the PNGs are there: lines that cannot be written are
// not a success, though the PNGs are.
TEST(PngReport, LinesThatCannotBeWrittenAreNotASuccess)
{
    const std::vector<std::uint8_t> gray = noise(12, 24);
    const std::vector<std::uint8_t> rgb = noise(36, 25);
    const fs::path root = makeScratchFolder("png-report");
    const fs::path work = root / "work";
    fs::create_directories(work);
    fs::create_directories(root / "streams");
    writeBytes(work / kGrayBin, gray);
    writeBytes(work / kRgbBin, rgb);
    ChildRequest request{IRCAPTURE_PNG_PROGRAM, work, root, {}, -1, root / "streams"};
    request.args = {"4x3"};
    request.stdoutPath = "/dev/full";
    const ChildResult result = runChildren({request})[0];
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, "ircapture-png: cannot write the report: No space left on device\n");
    EXPECT_EQ(folderEntries(work), (std::vector<std::string>{kGrayBin, kGrayPng, kRgbBin, kRgbPng}));
}
#endif

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Out of memory (ulimit -v): the promised line for each PNG and status 3, not an exception that
// ends the program. A 999x999 frame at --scale 4 needs some 16 MB for the gray picture and 48 MB for
// the colour one; 40 MB of address space holds the program but not those. (The sanitizers reserve
// far more address space than that for themselves.)
TEST(PngBadInput, OutOfMemoryIsTheMessageAndStatusThree)
{
    const fs::path root = makeScratchFolder("png-memory");
    const fs::path work = root / "work";
    fs::create_directories(work);
    fs::create_directories(root / "streams");
    writeBytes(work / kGrayBin, noise(std::size_t{999} * 999U, 31));
    writeBytes(work / kRgbBin, noise(std::size_t{999} * 999U * 3U, 32));
    ChildRequest request{IRCAPTURE_PNG_PROGRAM, work, root, {}, -1, root / "streams"};
    request.args = {"--scale", "4", "999x999"};
    request.memoryLimit = 40LL << 20;
    const ChildResult result = runChildren({request})[0];
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.err, "ircapture-png: cannot make official_gray3.png: not enough memory\n"
                          "ircapture-png: cannot make official_rgb3.png: not enough memory\n");
    EXPECT_EQ(folderEntries(work), (std::vector<std::string>{kGrayBin, kRgbBin}));
}
#endif

TEST(PngHelp, TellsWhereTheSizeComesFromAndTheStatuses)
{
    const std::vector<PngRun> runs = runPng({{"--help"}, {"4x3", "--help"}}, [](std::size_t, const fs::path&) {});
    for (const PngRun& run : runs) {
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.err, "");
        const std::string out = lines(run.result.out);
        EXPECT_EQ(out.rfind("Usage: ircapture-png [--bgr] [--bottom-up] [--scale N] WIDTHxHEIGHT [FOLDER]\n", 0), 0U);
        EXPECT_NE(out.find("\"  saved gray=WxH rgb\""), std::string::npos);
        EXPECT_NE(out.find("Exit status:"), std::string::npos);
        EXPECT_NE(out.find("docs/ircapture-png.md in the release"), std::string::npos);
        EXPECT_EQ(folderEntries(run.work), std::vector<std::string>{});
    }
}

// --version prints the program's name and version and converts nothing, wherever --help would show
// the help: with the arguments before it right, whatever follows. An argument before it that is wrong
// is named.
TEST(PngHelp, VersionWhereverHelpIsTaken)
{
    const std::vector<PngRun> runs = runPng({{"--version"},
                                             {"--version", "4x3"},
                                             {"--version", "--bgr"},
                                             {"4x3", "--bgr", "--version"},
                                             {"--bogus", "--version"}},
                                            [](std::size_t, const fs::path&) {});
    ASSERT_EQ(runs.size(), 5U);
    for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
        const std::string out = lines(runs[i].result.out);
        EXPECT_EQ(runs[i].result.status, 0) << i;
        EXPECT_EQ(runs[i].result.err, "") << i;
        EXPECT_EQ(out.rfind("ircapture-png ", 0), 0U) << out;
        const std::string version = out.substr(std::string("ircapture-png ").size());
        EXPECT_TRUE(!version.empty() && version.find_first_not_of("0123456789.\n") == std::string::npos &&
                    std::count(version.begin(), version.end(), '.') == 2 && version.back() == '\n')
            << out;
    }
    EXPECT_EQ(runs[4].result.status, 1);
    EXPECT_EQ(lines(runs[4].result.err), "ircapture-png: unknown option \"--bogus\" (see --help)\n");
    for (const PngRun& run : runs) {
        EXPECT_EQ(folderEntries(run.work), std::vector<std::string>{});
    }
}

// ---- ircapture-png while ircapture saves into the same folder ----

// Run k's pair: every gray byte and every RGB24 byte is k.
std::vector<std::uint8_t> runBytes(std::size_t size, unsigned run)
{
    return std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(run & 0xFFU));
}

// The run whose bytes the 4x3 PNG shows, or -1 when it is no run's.
int runOfPng(const std::vector<std::uint8_t>& png, int channels)
{
    const RawLayout layout{4, 3, channels, false, false, 1};
    for (unsigned run = 0; run < 256; ++run) {
        if (pngMatchesRaw(png, runBytes(channels == 1 ? 12U : 36U, run), layout).empty()) {
            return static_cast<int>(run);
        }
    }
    return -1;
}

// Converts the pair in `work` once; gives the runs of the gray and the colour PNG.
std::pair<int, int> convertedRuns(const fs::path& work, const fs::path& root)
{
    ChildRequest request{IRCAPTURE_PNG_PROGRAM, work, root, {}, -1, root / "streams"};
    request.args = {"4x3"};
    const ChildResult result = runChildren({request})[0];
    EXPECT_EQ(result.status, 0) << result.err;
    return {runOfPng(readBytes(work / kGrayPng), 1), runOfPng(readBytes(work / kRgbPng), 3)};
}

// Between the pair's two files, a while in which the folder holds this run's gray file beside the
// last run's RGB24 file: where a conversion that does not wait for the pair would pair them.
void pauseBetweenFiles()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// ircapture saves its pair under the folder's lock; ircapture-png reads the pair under the same
// lock, so that a conversion never pairs one run's gray picture with another's colour picture.
TEST(PngRace, ConversionsRacingSavesPairOneRunsPictures)
{
    const fs::path root = makeScratchFolder("png-race");
    const fs::path work = root / "work";
    fs::create_directories(work);
    fs::create_directories(root / "streams");
    std::FILE* saveErrors = std::fopen((root / "save-errors.txt").string().c_str(), "w");
    ASSERT_NE(saveErrors, nullptr);
    const std::string folder = work.string() + "/";

    // The check fires on a mixed pair.
    writeBytes(work / kGrayBin, runBytes(12, 7));
    writeBytes(work / kRgbBin, runBytes(36, 6));
    EXPECT_EQ(convertedRuns(work, root), std::make_pair(7, 6));
    writeBytes(work / kGrayBin, runBytes(12, 0));
    writeBytes(work / kRgbBin, runBytes(36, 0));

    std::atomic<bool> stop{false};
    std::atomic<unsigned> saves{0};
    std::thread saver([&] {
        for (unsigned run = 1; !stop; ++run) {
            const std::vector<std::uint8_t> gray = runBytes(12, run);
            const std::vector<std::uint8_t> rgb = runBytes(36, run);
            EXPECT_TRUE(saveImagePair(folder.c_str(), gray.data(), gray.size(), rgb.data(), rgb.size(), saveErrors,
                                      pauseBetweenFiles));
            ++saves;
        }
    });
    // Each conversion without the lock pairs two runs about half the time: a dozen is enough.
    constexpr int kConversions = 12;
    int mixed = 0;
    for (int i = 0; i < kConversions; ++i) {
        const std::pair<int, int> runs = convertedRuns(work, root);
        EXPECT_NE(runs.first, -1);
        if (runs.first != runs.second) {
            ++mixed;
            ADD_FAILURE() << "conversion " << i << ": gray picture of run " << runs.first << ", colour picture of run "
                          << runs.second;
        }
    }
    const unsigned savedMeanwhile = saves.load();
    stop = true;
    saver.join();
    std::fclose(saveErrors);
    EXPECT_EQ(mixed, 0);
    EXPECT_GT(savedMeanwhile, 0U) << "no save raced the conversions";
    recordFigure("ircapture-png conversions racing saves", kConversions);
}

}  // namespace
