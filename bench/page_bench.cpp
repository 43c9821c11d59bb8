// What ircapture-check's page costs at a frame size, apart from the check: the frame's pixels sent
// over the link and read back (the lines made and read), the page made (its two PNGs among it), and
// the page saved durably; with the page's size. The frame is the simulated thermal scene. Prints
// the median of each, in ms.
// Usage: page_bench FOLDER [WIDTH HEIGHT [RUNS]]
#include "check/check_side/link_reader.h"
#include "check/output/page.h"
#include "check/sdk_side/child_lines.h"
#include "common/number.h"
#include "sim/scene.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

template <typename Step> double medianMs(int runs, Step step)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!step()) {
            std::fprintf(stderr, "page_bench: a step failed\n");
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Every line of `lines` read as the check reads them, into a copy of `record`.
bool readPixelLines(const std::string& lines, const CheckRecord& record, ProbeStep step)
{
    CheckRecord read = record;
    LinkReader reader;
    reader.token = std::string(kLinkTokenSize, 'a');
    reader.step = step;
    reader.pixels = true;
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = lines.find('\n', at);
        if (readLinkLine(lines.substr(at, end - at), reader, read) != LinkLine::Pixels) {
            return false;
        }
        at = end + 1;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: page_bench FOLDER [WIDTH HEIGHT [RUNS]]\n");
        return 2;
    }
    const std::string path = std::string(argv[1]) + "/page.html";
    int width = 999;
    int height = 999;
    int runs = 11;
    const bool sized = argc < 4 || (parseNumber<int>(argv[2], kMinSide, kMaxSide, width) &&
                                    parseNumber<int>(argv[3], kMinSide, kMaxSide, height));
    if (!sized || (argc > 4 && !parseNumber(argv[4], 1, 1000, runs))) {
        std::fprintf(stderr, "page_bench: a size of 1 to 999 each, and at least 1 run\n");
        return 2;
    }
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> gray(pixels);
    std::vector<std::uint8_t> rgb(pixels * 3);
    renderGray(SimScene::Thermal, 25, width, height, gray.data());
    renderRgb24(SimScene::Thermal, gray.data(), pixels, rgb.data());

    // A run whose SDK answered everything, with the frame on channel 0.
    CheckRecord record;
    for (LoadRecord& load : record.loads) {
        load = {true, true, "/opt/sdk/library.dll", 0, ""};
    }
    for (int i = 0; i < kExportCount; ++i) {
        record.exportAnswered[i] = record.exportFound[i] = true;
    }
    record.boundAnswered = record.bound = record.startAnswered = record.delegateAnswered = true;
    record.startStatus = 1;
    record.delegateCalls = 75;
    record.delegateThreads = 1;
    record.firstCalled = true;
    record.firstCallMs = 40;
    for (ChannelRecord& answered : record.channels) {
        answered.grayAnswered = true;
    }
    record.againAnswered = record.againAsked = record.stopAnswered = true;
    ChannelRecord& channel = record.channels[0];
    channel.grayAnswered = true;
    channel.gray = {1, true, width, height};
    const auto bounds = std::minmax_element(gray.begin(), gray.end());
    channel.valueLow = *bounds.first;
    channel.valueHigh = *bounds.second;
    const std::string grayBytes(gray.begin(), gray.end());
    const std::string rgbBytes(rgb.begin(), rgb.end());
    const std::string token(kLinkTokenSize, 'a');
    std::string grayLines;
    std::string rgbLines;
    const double made = medianMs(runs, [&] {
        grayLines = formatPixelLines(token, 0, false, grayBytes);
        rgbLines = formatPixelLines(token, 0, true, rgbBytes);
        return true;
    });
    CheckRecord rgbAsked = record;
    rgbAsked.pixels.channel = 0;
    rgbAsked.pixels.gray = grayBytes;
    rgbAsked.channels[0].rgb24Answered = true;
    rgbAsked.channels[0].rgb24Status = 1;
    const double read = medianMs(runs, [&] {
        return readPixelLines(grayLines, record, ProbeStep::Gray) &&
               readPixelLines(rgbLines, rgbAsked, ProbeStep::Rgb24);
    });

    record.pixels = rgbAsked.pixels;
    record.pixels.rgb24 = rgbBytes;
    record.channels[0] = rgbAsked.channels[0];
    record.channels[0].widthAfter = width;
    record.channels[0].heightAfter = height;
    // The page prints the judgement of the run, made once as the check makes it.
    Report report;
    CheckRecord judged = record;
    report.judgement = judgeCheck(judged);
    std::string page;
    const double pageMs = medianMs(runs, [&] {
        page = makeCheckPage(report, record, nullptr, "now");
        return true;
    });
    std::string reason;
    const double saved = medianMs(runs, [&] { return writeCheckPage(path, report, record, nullptr, reason); });
    std::printf("%dx%d, median of %d: pixel lines made %.1f ms, read %.1f ms; page made %.1f ms, %zu bytes; "
                "made and saved %.1f ms\n",
                width, height, runs, made, read, pageMs, page.size(), saved);
    return 0;
}
