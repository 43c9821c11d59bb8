#include "convert.h"

#include "common/number.h"
#include "common/png_encode.h"
#include "common/report.h"
#include "common/save_file.h"
#include "common/shown_text.h"
#include "common/version.h"
#include "platform/files.h"
#include "sdk/contract.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

const char kUsage[] = "Usage: ircapture-png [--bgr] [--bottom-up] [--scale N] WIDTHxHEIGHT [FOLDER]\n";

// The PNG beside a raw file: its name with ".png" in place of ".bin".
std::string pngName(const char* rawName)
{
    const std::string raw = rawName;
    return raw.substr(0, raw.rfind('.')) + ".png";
}

void printHelp(std::FILE* out)
{
    const std::string grayPng = pngName(kGrayFile);
    const std::string rgbPng = pngName(kRgbFile);
    std::fprintf(out,
                 "\n"
                 "Writes %s (8-bit gray) and %s (24-bit colour) from the raw files\n"
                 "%s and %s that ircapture saved in FOLDER (the current folder when\n"
                 "left out), beside them, and prints one line for each PNG written. An existing PNG is replaced only\n"
                 "by a complete new one.\n"
                 "\n"
                 "The raw files do not record their size: give the one from ircapture's \"  saved gray=WxH rgb\"\n"
                 "line, for example 160x120. Width and height are each %d to %d.\n"
                 "\n"
                 "By default the RGB24 file is read as red, green, blue, rows top to bottom, as the simulated camera\n"
                 "writes it. The SDK's byte and row order are not documented; if the colours or the picture come out\n"
                 "wrong, these cover a Windows bitmap's order:\n"
                 "  --bgr        the RGB24 file holds blue, green, red\n"
                 "  --bottom-up  the RGB24 file's rows run bottom to top. Only the RGB24 picture is turned over: the\n"
                 "               gray file is the camera's frame in its own order, so that both PNGs stand the same\n"
                 "               way up\n"
                 "  --scale N    makes each pixel N x N pixels (N from 1 to 16, at most 4096 pixels each way), for\n"
                 "               small sensors\n"
                 "  --help       shows this\n"
                 "  --version    prints the version\n"
                 "\n"
                 "Exit status:\n"
                 "  0  every PNG was written\n"
                 "  1  the command line is wrong; nothing was read or written\n"
                 "  2  a raw file is missing, cannot be read or has the wrong length; the other is still converted\n"
                 "  3  a PNG could not be written; an existing PNG of that name is left as it was (3 wins over 2)\n"
                 "  4  every PNG was written, but these lines could not be (standard output closed or full)\n"
                 "\n"
                 "More in docs/ircapture-png.md in the release.\n",
                 grayPng.c_str(), rgbPng.c_str(), kGrayFile, kRgbFile, static_cast<int>(kMinSide),
                 static_cast<int>(kMaxSide));
}

// A whole number in decimal, low..high, of no more digits than `high` has.
bool parseSmallNumber(const char* text, std::size_t length, int low, int high, int& value)
{
    return length <= std::to_string(high).size() && parseNumber(std::string_view(text, length), low, high, value);
}

bool parseSize(const char* text, int& width, int& height)
{
    const char* cross = std::strchr(text, 'x');
    if (cross == nullptr) {
        return false;
    }
    const auto widthLength = static_cast<std::size_t>(cross - text);
    return parseSmallNumber(text, widthLength, kMinSide, kMaxSide, width) &&
           parseSmallNumber(cross + 1, std::strlen(cross + 1), kMinSide, kMaxSide, height);
}

std::string inFolder(const char* folder, const char* name)
{
    if (folder == nullptr) {
        return name;
    }
    // The system's own separator, so that a Windows user sees C:\frames\official_gray3.png.
    const auto separator = static_cast<char>(std::filesystem::path::preferred_separator);
    std::string path = folder;
    if (!path.empty() && path.back() != '/' && path.back() != separator) {
        path += separator;
    }
    return path + name;
}

// A raw file as read, or why it could not be.
struct RawFile {
    Bytes data;
    int status = kPngExitOk;
    std::string complaint;  // the line for standard error, when status is not kPngExitOk
};

// Reads exactly `expected` bytes from `path` into `raw`, or notes why not.
void readRaw(const std::string& path, std::size_t expected, const std::string& needs, RawFile& raw)
{
    const std::string shown = shownText(path);
    char reason[256] = "";
    raw.status = kPngExitBadInput;
    // Opened so that a save may replace the file meanwhile (this reads on in the old one), and
    // without waiting for a writer when a pipe or a device stands under the name.
    const PlatformFile file = platformOpenForReading(path.c_str(), reason, sizeof reason);
    if (file == kNoPlatformFile) {
        raw.complaint = "ircapture-png: cannot read " + shown + ": " + reason + "\n";
        return;
    }
    bool regular = false;
    std::uint64_t length = 0;
    if (!platformFileInfo(file, regular, length, reason, sizeof reason)) {
        raw.complaint = "ircapture-png: cannot read " + shown + ": " + reason + "\n";
    } else if (!regular) {
        raw.complaint = "ircapture-png: cannot read " + shown + ": not a regular file\n";
    } else if (length != expected) {
        raw.complaint = "ircapture-png: " + shown + " is " + std::to_string(length) + " bytes long, but " + needs +
                        " needs " + std::to_string(expected) + "\n";
    } else {
        // One byte more than needed, to see a file that grew since its length was taken.
        raw.data = allocateBytes(expected + 1);
        std::size_t got = 0;
        if (!raw.data) {
            raw.status = kPngExitWriteFailed;  // told as the PNG that cannot be made
        } else if (!platformReadFile(file, raw.data.get(), expected + 1, got, reason, sizeof reason)) {
            raw.complaint = "ircapture-png: cannot read " + shown + ": " + reason + "\n";
        } else if (got != expected) {
            // A file that grew or shrank since its length was taken is not the one the size was given for.
            raw.complaint = "ircapture-png: " + shown + " changed while it was read\n";
        } else {
            raw.status = kPngExitOk;
        }
    }
    platformCloseFile(file);
    if (raw.status != kPngExitOk) {
        raw.data.reset();
    }
}

std::string rawPathFor(const PngOptions& options, bool gray)
{
    return inFolder(options.folder, gray ? kGrayFile : kRgbFile);
}

// Reads one raw file as the options say its size is.
void readRawFor(const PngOptions& options, bool gray, RawFile& raw)
{
    const std::size_t expected =
        static_cast<std::size_t>(options.width) * static_cast<std::size_t>(options.height) * (gray ? 1U : 3U);
    const std::string needs = std::to_string(options.width) + "x" + std::to_string(options.height) +
                              (gray ? " gray (width x height)" : " RGB24 (width x height x 3)");
    readRaw(rawPathFor(options, gray), expected, needs, raw);
}

// Converts one raw file already read; gives the exit status it calls for.
int convertOne(const PngOptions& options, int channels, const RawFile& raw, std::FILE* out, std::FILE* err)
{
    const bool gray = channels == 1;
    const std::string pngPath = inFolder(options.folder, pngName(gray ? kGrayFile : kRgbFile).c_str());
    const std::string shown = shownText(pngPath);
    if (raw.status != kPngExitOk && !raw.complaint.empty()) {
        std::fputs(raw.complaint.c_str(), err);
        return raw.status;
    }
    const bool asIs = options.scale == 1 && (gray || (!options.bgr && !options.bottomUp));
    const std::uint8_t* pixels = raw.data.get();
    Bytes arranged;
    if (pixels != nullptr && !asIs) {
        arranged = arrangePixels(pixels, options, channels);
        pixels = arranged.get();
    }
    const int width = options.width * options.scale;
    const int height = options.height * options.scale;
    std::size_t length = 0;
    // Any memory that could not be had (the raw file's, the arranged picture's, the PNG's) ends here.
    const Bytes png(pixels != nullptr ? encodePng(pixels, width, height, channels, options.scale, length) : nullptr);
    if (!png) {
        std::fprintf(err, "ircapture-png: cannot make %s: not enough memory\n", shown.c_str());
        return kPngExitWriteFailed;
    }
    char reason[256] = "";
    if (!saveFile(pngPath.c_str(), png.get(), length, reason, sizeof reason)) {
        std::fprintf(err, "ircapture-png: cannot write %s: %s\n", shown.c_str(), reason);
        return kPngExitWriteFailed;
    }
    std::fprintf(out, "wrote %s (%dx%d, %s)\n", shown.c_str(), width, height, gray ? "8-bit gray" : "24-bit colour");
    // Out at once, so that a file or pipe holds it when the next conversion is interrupted.
    flushReportNoting(out);
    return kPngExitOk;
}

// Reads the command line (without the program's name). On failure writes one line to `err` and
// returns false.
bool parsePngArguments(int count, const char* const* arguments, PngOptions& options, std::FILE* err)
{
    bool haveSize = false;
    for (int i = 0; i < count; ++i) {
        const char* argument = arguments[i];
        // What the user asked about is answered once the arguments before it were right.
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            options.help = true;
            return true;
        }
        if (std::strcmp(argument, "--version") == 0) {
            options.version = true;
            return true;
        }
        if (std::strcmp(argument, "--bgr") == 0) {
            options.bgr = true;
        } else if (std::strcmp(argument, "--bottom-up") == 0) {
            options.bottomUp = true;
        } else if (std::strcmp(argument, "--scale") == 0) {
            if (i + 1 == count) {
                std::fprintf(err, "ircapture-png: --scale needs a whole number from 1 to 16\n");
                return false;
            }
            const char* value = arguments[++i];
            if (!parseSmallNumber(value, std::strlen(value), 1, 16, options.scale)) {
                std::fprintf(err, "ircapture-png: --scale needs a whole number from 1 to 16, not \"%s\"\n", value);
                return false;
            }
        } else if (argument[0] == '-' && argument[1] != '\0') {
            std::fprintf(err, "ircapture-png: unknown option \"%s\" (see --help)\n", argument);
            return false;
        } else if (!haveSize) {
            if (!parseSize(argument, options.width, options.height)) {
                std::fprintf(err,
                             "ircapture-png: the size must be WIDTHxHEIGHT, each %d to %d, as in ircapture's "
                             "\"saved gray=WxH rgb\" line, not \"%s\"\n",
                             static_cast<int>(kMinSide), static_cast<int>(kMaxSide), argument);
                return false;
            }
            haveSize = true;
        } else if (options.folder == nullptr) {
            options.folder = argument;
        } else {
            std::fprintf(err, "ircapture-png: one folder at most, not also \"%s\" (see --help)\n", argument);
            return false;
        }
    }
    if (!haveSize) {
        std::fprintf(err, "ircapture-png: the size is missing (see --help)\n%s", kUsage);
        return false;
    }
    if (options.width * options.scale > kMaxScaledSide || options.height * options.scale > kMaxScaledSide) {
        std::fprintf(err, "ircapture-png: --scale %d makes %dx%d pixels, more than %d each way\n", options.scale,
                     options.width * options.scale, options.height * options.scale, kMaxScaledSide);
        return false;
    }
    return true;
}

}  // namespace

Bytes allocateBytes(std::size_t size)
{
    return Bytes(static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size)));
}

Bytes arrangePixels(const std::uint8_t* raw, const PngOptions& options, int channels)
{
    const auto width = static_cast<std::size_t>(options.width);
    const auto height = static_cast<std::size_t>(options.height);
    const auto scale = static_cast<std::size_t>(options.scale);
    const auto bytes = static_cast<std::size_t>(channels);
    const bool colour = channels == 3;
    const std::size_t outRow = width * scale * bytes;
    Bytes picture = allocateBytes(outRow * height * scale);
    if (!picture) {
        return picture;
    }
    for (std::size_t y = 0; y < height; ++y) {
        const std::size_t sourceRow = colour && options.bottomUp ? height - 1 - y : y;
        const std::uint8_t* source = raw + sourceRow * width * bytes;
        std::uint8_t* row = picture.get() + y * scale * outRow;
        std::uint8_t* target = row;
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* pixel = source + x * bytes;
            for (std::size_t copy = 0; copy < scale; ++copy) {
                if (colour && options.bgr) {
                    target[0] = pixel[2];
                    target[1] = pixel[1];
                    target[2] = pixel[0];
                } else {
                    std::memcpy(target, pixel, bytes);
                }
                target += bytes;
            }
        }
        for (std::size_t copy = 1; copy < scale; ++copy) {
            std::memcpy(row + copy * outRow, row, outRow);
        }
    }
    return picture;
}

int runPngTool(int count, const char* const* arguments, std::FILE* out, std::FILE* err)
{
    PngOptions options;
    if (!parsePngArguments(count, arguments, options, err)) {
        return kPngExitUsage;
    }
    if (options.version) {
        printVersion(out, "ircapture-png");
        return kPngExitOk;
    }
    if (options.help) {
        std::fputs(kUsage, out);
        printHelp(out);
        return kPngExitOk;
    }
    // Both raw files are read under the folder's lock that ircapture saves them under, so that they
    // are one run's pair even while runs save into the folder; the lock is let go before the slow
    // part, the encoding. Natively this is a shared hold, which any number of readers have at once.
    const char* folder = options.folder != nullptr && options.folder[0] != '\0' ? options.folder : ".";
    RawFile gray;
    RawFile rgb;
    void* lock = platformLockFolderShared(folder);
    readRawFor(options, true, gray);
    readRawFor(options, false, rgb);
    platformUnlockFolder(lock);
    const int grayStatus = convertOne(options, 1, gray, out, err);
    const int rgbStatus = convertOne(options, 3, rgb, out, err);
    return grayStatus > rgbStatus ? grayStatus : rgbStatus;
}
