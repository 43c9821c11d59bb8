// What the safe save costs: the pair of files at a frame size, saved the plain way (fopen, fwrite,
// fclose, platformReplaceFile: the save without a flush to the device), with saveFile (exclusive
// temporary file, flushed to the device, folder flushed after the move), and with saveImagePair
// (the same under the folder's lock); and the lock alone. Prints the median of each, in ms.
// Usage: save_bench FOLDER [WIDTH HEIGHT [RUNS]]
#include "common/save_file.h"
#include "platform/files.h"
#include "tool/capture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool plainSave(const std::string& path, const std::vector<unsigned char>& data)
{
    const std::string temporary = path + ".plain.tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    const bool closed = std::fclose(file) == 0;
    char reason[256];
    return written && closed && platformReplaceFile(temporary.c_str(), path.c_str(), reason, sizeof reason);
}

template <typename Step> double medianMs(int runs, Step step)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!step()) {
            std::fprintf(stderr, "save_bench: a save failed\n");
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: save_bench FOLDER [WIDTH HEIGHT [RUNS]]\n");
        return 2;
    }
    std::string folder = argv[1];
    if (folder.back() != '/' && folder.back() != '\\') {
        folder += '/';
    }
    const std::size_t width = argc > 3 ? std::strtoul(argv[2], nullptr, 10) : 160;
    const std::size_t height = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 120;
    const int runs = argc > 4 ? static_cast<int>(std::strtol(argv[4], nullptr, 10)) : 21;
    if (runs < 1) {
        std::fprintf(stderr, "save_bench: RUNS must be at least 1\n");
        return 2;
    }
    const std::vector<unsigned char> gray(width * height, 0x40);
    const std::vector<unsigned char> rgb(width * height * 3, 0x80);
    const std::string grayPath = folder + kGrayFile;
    const std::string rgbPath = folder + kRgbFile;
    char reason[256];

    const double plain = medianMs(runs, [&] { return plainSave(grayPath, gray) && plainSave(rgbPath, rgb); });
    const double durable = medianMs(runs, [&] {
        return saveFile(grayPath.c_str(), gray.data(), gray.size(), reason, sizeof reason) &&
               saveFile(rgbPath.c_str(), rgb.data(), rgb.size(), reason, sizeof reason);
    });
    const double locked = medianMs(
        runs, [&] { return saveImagePair(folder.c_str(), gray.data(), gray.size(), rgb.data(), rgb.size(), stderr); });
    const double lockOnly = medianMs(runs * 10, [&] {
        void* lock = platformLockFolder(folder.c_str());
        platformUnlockFolder(lock);
        return lock != nullptr;
    });
    std::printf("%zux%zu, median of %d: plain %.3f ms, durable %.3f ms, durable under the lock %.3f ms, "
                "lock and unlock alone %.4f ms\n",
                width, height, runs, plain, durable, locked, lockOnly);
    return 0;
}
