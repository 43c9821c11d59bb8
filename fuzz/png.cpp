// Fuzzes ircapture-png as a user runs it: the input is a size, the options and the bytes of the two
// raw files; the program's own code reads them and writes the PNGs, which are decoded again and
// must give back exactly the raw pixels, arranged as the options say. A raw file of the wrong length
// must be refused, with no PNG written for it. Any mismatch aborts, which the fuzzer reports.
//
// The input: one byte of options (bit 0 --bgr, bit 1 --bottom-up, the high four bits --scale less
// one), the width less one, the height less one; then the gray file (width x height bytes, or what
// there is of them) and the RGB24 file (the rest).
#include "png/convert.h"
#include "sdk/contract.h"
#include "tests/png_checks.h"

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The folder the raw files and PNGs go to, made once for the whole run.
std::string scratch;

void removeScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

void fail(const std::string& what)
{
    std::fprintf(stderr, "ircapture-png fuzz: %s\n", what.c_str());
    std::abort();
}

// The PNG that ircapture-png writes beside a raw file: its name with ".png" in place of ".bin".
std::string pngNameOf(const char* rawName)
{
    const std::string raw = rawName;
    return raw.substr(0, raw.rfind('.')) + ".png";
}

void writeFile(const std::string& name, const std::uint8_t* bytes, std::size_t size)
{
    std::ofstream file(scratch + "/" + name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    if (!file.flush()) {
        fail("cannot write " + name + " in " + scratch);
    }
}

// The PNG beside a raw file, when ircapture-png wrote one.
bool readPng(const std::string& name, std::vector<std::uint8_t>& png)
{
    std::ifstream file(scratch + "/" + name, std::ios::binary);
    png.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return file.is_open();
}

// Checks what ircapture-png made of one raw file: a PNG of exactly its pixels when its length was
// right, else none.
void checkPng(const char* pngFile, const std::vector<std::uint8_t>& raw, bool rightLength, const RawLayout& layout)
{
    std::vector<std::uint8_t> png;
    const bool written = readPng(pngFile, png);
    if (written != rightLength) {
        fail(std::string(pngFile) + (written ? " written from a raw file of the wrong length"
                                             : " not written from a raw file of the right length"));
    }
    const std::string fault = written ? pngMatchesRaw(png, raw, layout) : "";
    if (!fault.empty()) {
        fail(std::string(pngFile) + ": " + fault);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) {
        return 0;
    }
    if (scratch.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "ircapture-png-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            fail("cannot make a scratch folder");
        }
        scratch = pattern;
        std::atexit(removeScratch);
    }
    const bool bgr = (data[0] & 1U) != 0;
    const bool bottomUp = (data[0] & 2U) != 0;
    const int scale = (data[0] >> 4U) + 1;
    const int width = data[1] + 1;
    const int height = data[2] + 1;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::uint8_t* rest = data + 3;
    const std::size_t restSize = size - 3;
    const std::size_t graySize = restSize < pixels ? restSize : pixels;
    const std::vector<std::uint8_t> gray(rest, rest + graySize);
    const std::vector<std::uint8_t> rgb(rest + graySize, rest + restSize);
    writeFile(kGrayFile, gray.data(), gray.size());
    writeFile(kRgbFile, rgb.data(), rgb.size());
    const std::string grayPng = pngNameOf(kGrayFile);
    const std::string rgbPng = pngNameOf(kRgbFile);
    std::error_code ignored;
    std::filesystem::remove(scratch + "/" + grayPng, ignored);
    std::filesystem::remove(scratch + "/" + rgbPng, ignored);

    const std::string sizeArgument = std::to_string(width) + "x" + std::to_string(height);
    const std::string scaleArgument = std::to_string(scale);
    std::vector<const char*> arguments = {"--scale", scaleArgument.c_str(), sizeArgument.c_str(), scratch.c_str()};
    if (bgr) {
        arguments.push_back("--bgr");
    }
    if (bottomUp) {
        arguments.push_back("--bottom-up");
    }
    static std::FILE* const nowhere = std::fopen("/dev/null", "w");
    const int status = runPngTool(static_cast<int>(arguments.size()), arguments.data(), nowhere, nowhere);

    const bool grayRight = gray.size() == pixels;
    const bool rgbRight = rgb.size() == pixels * 3;
    const int expected = grayRight && rgbRight ? kPngExitOk : kPngExitBadInput;
    if (status != expected) {
        fail("exit status " + std::to_string(status) + ", not " + std::to_string(expected));
    }
    checkPng(grayPng.c_str(), gray, grayRight, RawLayout{width, height, 1, false, false, scale});
    checkPng(rgbPng.c_str(), rgb, rgbRight, RawLayout{width, height, 3, bgr, bottomUp, scale});
    return 0;
}
