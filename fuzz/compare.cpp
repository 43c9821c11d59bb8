// Fuzzes the report that ircapture-check --compare reads from outside. Whatever the bytes, the
// reader takes a check's document of its schema into a judgement or refuses it with a reason; one it
// takes is compared with the judgement of a real healthy document (the corpus's healthy.json) and
// rendered as the lines, the page and the JSON show it. Nothing may throw, crash or read outside the
// bytes, and a document compared with itself differs nowhere but in the verdict, which it may not
// hold.
#include "check/output/compare.h"
#include "check/judge/wording.h"
#include "check/output/document.h"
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

Judgement hereJudgement()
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
    return here.judgement;
}

// What the lines, the page and the JSON show of the comparison: its head, each row that differs or
// is told apart by how a run ended, and what is the same.
void render(const Comparison& comparison, const Judgement& here, std::FILE* out)
{
    std::string lines = "compare: with " + comparison.file + ", " + comparedMadeText(comparison);
    for (const ComparedRow& row : comparison.rows) {
        lines += "\n" + row.subject + ": there " + row.there + ", here " + row.here;
    }
    lines += "\n" + sameText(comparison);
    const std::string shown = shownText(lines) + htmlText(lines);
    std::fwrite(shown.data(), 1, shown.size(), out);
    printJsonReport(out, checkDocument(here, nullptr, &comparison));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Judgement here = hereJudgement();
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
    const Comparison itself = compareReports(there, there.judgement);
    for (const ComparedRow& row : itself.rows) {
        if (row.is != RowIs::Same && row.group != "verdict") {
            std::fprintf(stderr, "the document differs from itself: %s: %s, %s\n", row.subject.c_str(),
                         row.there.c_str(), row.here.c_str());
            std::abort();
        }
    }
    render(itself, there.judgement, out);
    return 0;
}
