// The SDK's answers a capture run must handle, stated once for both suites. The in-process suite
// (capture_test.cpp) runs every row against the fake SDK, where the run's decisions are cheapest to
// see; the binary suite (bad_answers_test.cpp) runs the rows marked `throughBinary` through the real
// executable against the simulator, where the real loader, the SDK's calling convention and the
// real files are in the way: extreme statuses and sizes, the largest frame's bytes, and runs that
// must leave earlier files alone.
#pragma once

#include "sdk/contract.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ChannelSetup {
    std::int32_t status = 0;
    bool frame = false;  // hands out a pointer to a gray frame of this size
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct AnswerCase {
    std::string name;
    int startResult = 1;
    ChannelSetup channels[kChannelCount];
    std::int32_t rgbStatus = 1;
    std::string report;  // the console report, "buf=PTR" standing for each non-null pointer
    bool throughBinary = false;
};

const std::vector<AnswerCase>& answerCases();

// The channel and size of the frame in the report's "saved" line; false when it has none.
bool savedFrame(const std::string& report, int& channel, std::size_t& pixels);

// The queries the report shows, in order: "gray C" for each channel line, "rgb C size=BYTES" for
// the RGB24 line (C: the channel last named).
std::vector<std::string> reportedQueries(const std::string& report);
