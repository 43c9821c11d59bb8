// Fuzzes the report that ircapture-check --compare reads from outside. Whatever the bytes, the
// reader takes a check's document of its schema or refuses it with a reason; one it takes is
// compared with a real healthy document (the corpus's healthy.json) and rendered as the lines and
// the JSON show it. Nothing may throw, crash or read outside the bytes, and a document compared
// with itself differs nowhere but in the verdict, which it may not hold.
#include "check/check_side/compare.h"
#include "check/output/json.h"
#include "common/shown_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The corpus's healthy document: the build names it by its full path (the fuzzer runs in a folder of
// its own); elsewhere it is read from the source tree's top.
#ifndef IRCAPTURE_COMPARE_HERE
#define IRCAPTURE_COMPARE_HERE "fuzz/corpus/compare/healthy.json"
#endif

nlohmann::ordered_json hereDocument()
{
    const std::string path = IRCAPTURE_COMPARE_HERE;
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    char chunk[4096];
    std::size_t got = 0;
    while (file != nullptr && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, got);
    }
    if (file != nullptr) {
        std::fclose(file);
    }
    OtherReport here;
    std::string reason;
    if (!readOtherReportText(text, here, reason)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), reason.c_str());
        std::abort();
    }
    return here.document;
}

// What the lines and the JSON show of the comparison.
void render(const Comparison& comparison, const nlohmann::ordered_json& here, std::FILE* out)
{
    std::string lines = shownText(comparison.file + comparison.madeAt + comparison.program + comparison.system);
    for (const ComparedRow& row : comparison.rows) {
        lines += shownText(row.subject + row.there + row.here);
    }
    lines += sameGroups(comparison);
    std::fwrite(lines.data(), 1, lines.size(), out);
    printJsonReport(out, here, &comparison);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const nlohmann::ordered_json here = hereDocument();
    static std::FILE* const out = std::fopen("/dev/null", "wb");
    OtherReport there;
    std::string reason;
    if (!readOtherReportText(std::string(reinterpret_cast<const char*>(data), size), there, reason)) {
        if (reason.empty()) {
            std::fprintf(stderr, "refused without a reason\n");
            std::abort();
        }
        return 0;
    }
    there.path = "REPORT.json";
    render(compareReports(there, here), here, out);
    const Comparison itself = compareReports(there, there.document);
    for (const ComparedRow& row : itself.rows) {
        if (row.differs && row.group != "verdict") {
            std::fprintf(stderr, "the document differs from itself: %s: %s, %s\n", row.subject.c_str(),
                         row.there.c_str(), row.here.c_str());
            std::abort();
        }
    }
    render(itself, there.document, out);
    return 0;
}
