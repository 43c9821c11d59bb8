// Fuzzes the lines ircapture-check reads from the child that runs the SDK: whatever the SDK writes
// into the connection, or leaves of a line when it crashes, is read line by line into one record.
// No input may read outside its bytes or throw, and whatever the record holds afterwards must read
// back the same: its answers, written as their lines in the probe's order, each after its step, and
// read into a new record, give those lines again (the frame's pixels after their answers). The
// corpus's lines carry kToken.
#include "check/check_side/link_reader.h"
#include "check/sdk_side/child_lines.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef";

// Every answer the record has, as lines, each after the step the probe gives it in.
std::string answerLines(const CheckRecord& record)
{
    std::string lines;
    const auto add = [&](bool answered, int answer, int index) {
        if (answered) {
            lines += formatAnswerLine(kToken, record, answer, index);
        }
    };
    const auto enter = [&](bool answered, ProbeStep step, int index) {
        if (answered) {
            lines += formatStepLine(kToken, step, index);
        }
    };
    for (int i = 0; i < kLibraryCount; ++i) {
        enter(record.loads[i].answered, ProbeStep::Load, i);
        add(record.loads[i].answered, kAnswerLoad, i);
    }
    for (int i = 0; i < kExportCount; ++i) {
        add(record.exportAnswered[i], kAnswerExport, i);
    }
    add(record.boundAnswered, kAnswerBound, 0);
    enter(record.startAnswered, ProbeStep::Start, 0);
    add(record.startAnswered, kAnswerStart, 0);
    enter(record.delegateAnswered, ProbeStep::Pause, 0);
    add(record.delegateAnswered, kAnswerDelegate, 0);
    for (int i = 0; i < kChannelCount; ++i) {
        enter(record.channels[i].grayAnswered, ProbeStep::Gray, i);
        add(record.channels[i].grayAnswered, kAnswerGray, i);
        if (record.pixels.channel == i) {
            lines += formatPixelLines(kToken, i, false, record.pixels.gray);
        }
        enter(record.channels[i].rgb24Answered, ProbeStep::Rgb24, i);
        add(record.channels[i].rgb24Answered, kAnswerRgb24, i);
        if (record.pixels.channel == i) {
            lines += formatPixelLines(kToken, i, true, record.pixels.rgb24);
        }
    }
    // Asked again in a step of its own, on the frame taken; else in the last channel's.
    enter(record.againAnswered && record.againAsked, ProbeStep::Again, decideRun(runAnswersOf(record)).channel);
    add(record.againAnswered, kAnswerAgain, 0);
    enter(record.stopAnswered, ProbeStep::Watch, 0);
    add(record.stopAnswered, kAnswerStop, 0);
    return lines;
}

void readLines(const std::string& text, CheckRecord& record)
{
    LinkReader reader;
    reader.token = kToken;
    reader.pixels = true;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        readLinkLine(text.substr(begin, end - begin), reader, record);
        begin = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CheckRecord record;
    readLines(std::string(reinterpret_cast<const char*>(data), size), record);
    const std::string lines = answerLines(record);
    CheckRecord again;
    readLines(lines, again);
    if (answerLines(again) != lines) {
        std::fprintf(stderr, "the answers do not read back as they were written:\n%s", lines.c_str());
        std::abort();
    }
    return 0;
}
