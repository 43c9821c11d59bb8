// Fuzzes the lines ircapture-check reads from the child that runs the SDK: whatever the SDK writes
// into the connection, or leaves of a line when it crashes, is read line by line into one record.
// No input may read outside its bytes, and whatever the record holds afterwards must read back the
// same: each answer it has, written as its line and read into a new record, gives that line again.
#include "check/link.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Every answer the record has, as lines, each after the step the probe gives it in.
std::string answerLines(const CheckRecord& record)
{
    std::string lines;
    const auto add = [&](bool answered, int answer, int index) {
        if (!answered) {
            return;
        }
        const ProbeStep steps[] = {ProbeStep::Load,  ProbeStep::Load,  ProbeStep::Load,
                                   ProbeStep::Start, ProbeStep::Pause, ProbeStep::Gray,
                                   ProbeStep::Rgb24, ProbeStep::Again, ProbeStep::Watch};
        const int stepIndex = answer == kAnswerExport || answer == kAnswerBound ? kLibraryCount - 1 : index;
        lines += formatStepLine(steps[answer], stepIndex);
        lines += formatAnswerLine(record, answer, index);
    };
    for (int i = 0; i < kLibraryCount; ++i) {
        add(record.loads[i].answered, kAnswerLoad, i);
    }
    for (int i = 0; i < kExportCount; ++i) {
        add(record.exportAnswered[i], kAnswerExport, i);
    }
    add(record.boundAnswered, kAnswerBound, 0);
    add(record.startAnswered, kAnswerStart, 0);
    add(record.delegateAnswered, kAnswerDelegate, 0);
    for (int i = 0; i < kChannelCount; ++i) {
        add(record.channels[i].grayAnswered, kAnswerGray, i);
        add(record.channels[i].rgb24Answered, kAnswerRgb24, i);
    }
    add(record.stopAnswered, kAnswerStop, 0);
    return lines;
}

void readLines(const std::string& text, CheckRecord& record)
{
    ProbeStep step = ProbeStep::Load;
    int index = 0;
    PlatformChildEnd crash;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        readLinkLine(text.substr(begin, end - begin), record, step, index, crash);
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
