// The real ircapture-check with --html against the simulated SDK: the page is written beside the
// usual report and leaves its exit status alone, a page that cannot be written is one line and
// the status of a lost report, and a hostile SDK folder is shown as text. All runs start together.
#include "test_support.h"
#include "tool_runs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

const fs::path kCheckProgram = IRCAPTURE_CHECK_PROGRAM;

ToolRun pageRun(const std::string& name, const std::vector<fs::path>& libraries,
                const std::vector<std::pair<std::string, std::string>>& settings, std::vector<std::string> arguments)
{
    ToolRun run{name, libraries, settings};
    run.program = kCheckProgram;
    run.arguments = std::move(arguments);
    return run;
}

std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(CheckPage, WrittenBesideTheReportWithTheSameStatus)
{
    const std::vector<fs::path> sdk = fullSdk();
    const std::vector<std::string> page = {"--html", "page.html"};
    const struct {
        ToolRun run;
        int status;
        std::size_t pictures;
        std::string says;  // on the page and, but for --json, the report's last line
        const char* shows = "";
    } cases[] = {
        {pageRun("healthy", sdk, {}, page), 0, 2, "ircapture would save a 160x120 frame from channel 0"},
        {pageRun("healthy, --json first", sdk, {}, {"--json", "--html", "page.html"}), 0, 2,
         "ircapture would save a 160x120 frame from channel 0"},
        {pageRun("--html after --json", sdk, {{"SIMCAM_PICTURE", "blank"}}, {"--html", "page.html", "--json"}), 2, 2,
         "ircapture would save a 160x120 frame from channel 0, but every pixel is 0"},
        {pageRun("a crash in Stop, after the pictures", sdk, {{"SIMCAM_FAULT", "stop=crash"}}, page), 2, 2,
         "ircapture would crash in Stop"},
        {pageRun("no SDK", {}, {}, page), 1, 0, "ircapture would stop at once"},
        {pageRun("RGB24 refused", sdk, {{"SIMCAM_RGB24_RC", "0"}}, page), 2, 1, "ircapture would save nothing",
         "<p>The SDK rendered no RGB24 image (rc=0).</p>"},
    };
    std::vector<ToolRun> runs;
    for (const auto& test : cases) {
        runs.push_back(test.run);
    }
    const std::vector<Outcome> outcomes = runAll(runs);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& test = cases[i];
        const ChildResult& result = outcomes[i].result;
        SCOPED_TRACE(test.run.name + "\n" + result.out + result.err);
        EXPECT_EQ(result.status, test.status);
        EXPECT_EQ(result.err, "");
        const bool json = test.run.arguments[0] == "--json" || test.run.arguments.back() == "--json";
        if (json) {
            const nlohmann::json document = nlohmann::json::parse(result.out, nullptr, false);
            ASSERT_FALSE(document.is_discarded());
            EXPECT_EQ(document["verdict"]["text"].get<std::string>().rfind(test.says, 0), 0U);
        } else {
            const std::vector<std::string> lines = textLines(result.out);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().rfind("verdict: " + test.says, 0), 0U) << lines.back();
        }
        // The page alone, whole, with no temporary file beside it.
        EXPECT_EQ(folderEntries(outcomes[i].work), std::vector<std::string>{"page.html"});
        const std::string html = readText(outcomes[i].work / "page.html");
        EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0U);
        EXPECT_EQ(html.substr(html.size() - 8), "</html>\n");
        EXPECT_NE(html.find("<h1>verdict: " + test.says), std::string::npos);
        EXPECT_EQ(countOf(html, "<img src=\"data:image/png;base64,"), test.pictures);
        EXPECT_EQ(countOf(html, "<script"), 0U);
        EXPECT_NE(html.find(test.shows), std::string::npos);
    }
}

#if !defined(_WIN32)
// A page that fails while it is written, past the check at the start (here a file size limit that
// the page passes): the document printed after it, and the process, tell the same status, that of a
// lost report, and nothing is left where the page would have been.
TEST(CheckPage, APageThatFailsLateGivesTheDocumentAndTheProcessOneStatus)
{
    ToolRun run = pageRun("a page over the file size limit", fullSdk(), {}, {"--json", "--html", "page.html"});
    run.fileSizeLimit = 32768;  // the document passes it, the page with its pictures not
    const Outcome outcome = runAll({run})[0];
    const ChildResult& result = outcome.result;
    SCOPED_TRACE(result.out + result.err);
    EXPECT_EQ(result.status, 3);
    const nlohmann::json document = nlohmann::json::parse(result.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded());
    EXPECT_EQ(document["exitStatus"], 3);
    EXPECT_EQ(document["verdict"]["outcome"], "saves");
    EXPECT_EQ(result.err.rfind("ircapture-check: cannot write the page page.html: ", 0), 0U);
    EXPECT_EQ(folderEntries(outcome.work), std::vector<std::string>{});
}
#endif

// A page that cannot be saved where it is asked (its folder missing) is refused at the start, with
// the system's reason and the status of a lost report, before the SDK is loaded: the check's answer
// never comes after a long watch only to lose its page.
TEST(CheckPage, APageWhoseFolderIsMissingIsRefusedAtTheStart)
{
    const std::vector<fs::path> sdk = fullSdk();
    const std::string missing = (fs::path("missing") / "page.html").string();
    const std::vector<ToolRun> runs = {
        pageRun("healthy", sdk, {}, {"--html", missing}),
        pageRun("no SDK", {}, {}, {"--html", missing}),
        pageRun("--json and --watch", sdk, {}, {"--json", "--watch", "1h", "--html", missing}),
    };
    const std::vector<Outcome> outcomes = runAll(runs);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const ChildResult& result = outcomes[i].result;
        SCOPED_TRACE(runs[i].name + "\n" + result.out + result.err);
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(result.out, "");
        // The system's reason: "No such file or directory", or Windows' words for it.
        const std::vector<std::string> lines = textLines(result.err);
        ASSERT_EQ(lines.size(), 1U);
        const std::string named = "ircapture-check: cannot write the page " + missing + ": ";
        EXPECT_EQ(lines[0].rfind(named, 0), 0U);
        EXPECT_GT(lines[0].size(), named.size() + 5);
#if !defined(_WIN32)
        EXPECT_EQ(lines[0], named + "No such file or directory");
#endif
        EXPECT_TRUE(folderEntries(outcomes[i].work).empty());
    }
}

// A page that would replace what the check reads (the report given to --compare) or writes (its
// standard output) is a usage error, whatever names the two go by; a page whose folder takes no file
// is a lost report. Each is refused before the SDK is loaded, with one line naming the page and why,
// and nothing is replaced or left behind.
TEST(CheckPage, APageThatWouldReplaceItsInputOrOutputOrFindsNoFolderIsRefusedAtTheStart)
{
    const std::string healthy = readText(fs::path(IRCAPTURE_COMPARE_CORPUS) / "healthy.json");
    const std::string compared = "it is the report given to --compare";
    struct Case {
        std::string what;
        std::vector<std::string> arguments;  // run in a folder holding report.json, pages/ and plain.txt
        int status;
        std::string reason;         // on Windows, where the system's words differ, only the line's start
        std::string hardLink{};     // made beside report.json, to it
        std::string link{};         // natively: a symbolic link to report.json
        fs::path standardOutput{};  // natively: the file standard output goes to
        std::string locked{};       // natively: a folder made without write permission
    };
    std::vector<Case> cases = {
        {"the --compare report", {"--html", "report.json", "--compare", "report.json"}, 64, compared},
        {"the --compare report, spelled otherwise",
         {"--compare", "./report.json", "--html", "pages/../report.json"},
         64,
         compared},
        {"a hard link to the --compare report",
         {"--html", "copy.json", "--compare", "report.json"},
         64,
         compared,
         "copy.json"},
        {"a file on the page's way", {"--html", "plain.txt/page.html"}, 3, "Not a directory"},
    };
#if !defined(_WIN32)
    // Standard output goes to a file in a folder of its own, emptied at the start as a shell's > does.
    const fs::path output = makeScratchFolder("check-page-output") / "out.json";
    const fs::path outputLink = makeScratchFolder("check-page-output-link") / "link.json";
    writeBytes(output, {});
    fs::create_symlink(output, outputLink);
    cases.push_back({"a link to the --compare report",
                     {"--json", "--html", "link.json", "--compare", "report.json"},
                     64,
                     compared,
                     "",
                     "link.json"});
    cases.push_back({"where standard output goes",
                     {"--json", "--html", output.string()},
                     64,
                     "it is where standard output goes",
                     "",
                     "",
                     output});
    cases.push_back({"where standard output goes, through a link",
                     {"--html", outputLink.string()},
                     64,
                     "it is where standard output goes",
                     "",
                     "",
                     output});
    // As root, permissions are moot: a folder without write permission takes a file all the same.
    const fs::path locked = makeScratchFolder("check-page-locked");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    writeBytes(locked / "probe", {});
    if (fs::exists(locked / "probe")) {
        std::printf("note: a folder without write permission takes a file all the same here (run as root)\n");
    } else {
        cases.push_back({"a folder that takes no file",
                         {"--html", "locked/page.html"},
                         3,
                         "Permission denied",
                         "",
                         "",
                         "",
                         "locked"});
    }
    fs::permissions(locked, fs::perms::owner_all);
#endif
    std::vector<ToolRun> runs;
    for (const Case& test : cases) {
        runs.push_back(pageRun(test.what, fullSdk(), {}, test.arguments));
        runs.back().stdoutPath = test.standardOutput;
    }
    std::vector<std::vector<std::string>> before(cases.size());
    const std::vector<Outcome> outcomes = runAll(runs, [&](const ToolRun& run, const fs::path& work) {
        const std::size_t i = static_cast<std::size_t>(&run - runs.data());
        const Case& test = cases[i];
        writeBytes(work / "report.json", std::vector<std::uint8_t>(healthy.begin(), healthy.end()));
        writeBytes(work / "plain.txt", {'p'});
        fs::create_directory(work / "pages");
        if (!test.hardLink.empty()) {
            fs::create_hard_link(work / "report.json", work / test.hardLink);
        }
        if (!test.link.empty()) {
            fs::create_symlink("report.json", work / test.link);
        }
        if (!test.locked.empty()) {
            fs::create_directory(work / test.locked);
            fs::permissions(work / test.locked, fs::perms::owner_read | fs::perms::owner_exec);
        }
        before[i] = folderEntries(work);
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& test = cases[i];
        const ChildResult& result = outcomes[i].result;
        SCOPED_TRACE(test.what + "\n" + result.out + result.err);
        if (!test.locked.empty()) {
            fs::permissions(outcomes[i].work / test.locked, fs::perms::owner_all);  // for the folder's removal
        }
        EXPECT_EQ(result.status, test.status);
        EXPECT_EQ(result.out, "");
        // Refused before the SDK is loaded: not a call was made.
        EXPECT_EQ(outcomes[i].log, "");
        const std::string page = test.arguments[static_cast<std::size_t>(
            std::find(test.arguments.begin(), test.arguments.end(), "--html") - test.arguments.begin() + 1)];
        const std::string line = "ircapture-check: cannot write the page " + page + ": ";
        const std::vector<std::string> lines = textLines(result.err);
        ASSERT_EQ(lines.size(), 1U);
#if defined(_WIN32)
        if (test.status == 3) {
            EXPECT_EQ(lines[0].rfind(line, 0), 0U);
            EXPECT_GT(lines[0].size(), line.size() + 5);
        } else {
            EXPECT_EQ(lines[0], line + test.reason);
        }
#else
        EXPECT_EQ(lines[0], line + test.reason);
#endif
        // Nothing replaced, nothing left behind: the report as it was, standard output's file empty
        // (neither report nor page).
        EXPECT_EQ(readText(outcomes[i].work / "report.json"), healthy);
        EXPECT_EQ(folderEntries(outcomes[i].work), before[i]);
        if (!test.standardOutput.empty()) {
            EXPECT_EQ(readText(test.standardOutput), "");
            EXPECT_EQ(folderEntries(test.standardOutput.parent_path()), std::vector<std::string>{"out.json"});
        }
    }
}

#if !defined(_WIN32)
// The page's name is the user's: a pipe there is refused before the SDK is loaded (a file put in
// its place would leave its reader waiting for ever), one line naming it with the reason and the
// status of a lost report; a link is followed to the file it leads to, which alone is replaced.
TEST(CheckPage, OnlyAFileIsReplacedAndALinkStaysALink)
{
    const std::vector<ToolRun> runs = {pageRun("a pipe", fullSdk(), {}, {"--html", "page.html"}),
                                       pageRun("a link to a file", fullSdk(), {}, {"--html", "page.html"})};
    const std::vector<Outcome> outcomes = runAll(runs, [](const ToolRun& run, const fs::path& work) {
        if (run.name == "a pipe") {
            ASSERT_EQ(mkfifo((work / "page.html").c_str(), 0600), 0);
        } else {
            fs::create_directory(work / "pages");
            writeBytes(work / "pages" / "kept.html", {'o', 'l', 'd'});
            fs::create_symlink(fs::path("pages") / "kept.html", work / "page.html");
        }
    });
    const ChildResult& pipe = outcomes[0].result;
    // Refused before the SDK is loaded: nothing is checked.
    EXPECT_EQ(pipe.status, 3) << pipe.out << pipe.err;
    EXPECT_EQ(pipe.out, "");
    EXPECT_EQ(pipe.err, "ircapture-check: cannot write the page page.html: it is a pipe (FIFO), not a regular file\n");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(outcomes[0].work / "page.html")));
    EXPECT_EQ(folderEntries(outcomes[0].work), std::vector<std::string>{"page.html"});

    const ChildResult& link = outcomes[1].result;
    EXPECT_EQ(link.status, 0) << link.out << link.err;
    EXPECT_EQ(link.err, "");
    EXPECT_EQ(fs::read_symlink(outcomes[1].work / "page.html"), fs::path("pages") / "kept.html");
    const std::string html = readText(outcomes[1].work / "pages" / "kept.html");
    EXPECT_EQ(html.substr(html.size() - 8), "</html>\n");
    EXPECT_EQ(folderEntries(outcomes[1].work / "pages"), std::vector<std::string>{"kept.html"});
}
#endif

// The page named by a full path (on Windows a Windows path, with its drive), in a folder whose name
// has a space, away from the current folder.
TEST(CheckPage, NamedByAFullPath)
{
    const fs::path folder = makeScratchFolder("check-page-path") / "support files";
    fs::create_directories(folder);
    const fs::path page = folder / "the check.html";
    const Outcome outcome = runAll({pageRun("full path", fullSdk(), {}, {"--html", page.string()})})[0];
    EXPECT_EQ(outcome.result.status, 0) << outcome.result.out << outcome.result.err;
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"the check.html"});
    EXPECT_EQ(countOf(readText(page), "<img src=\"data:image/png;base64,"), 2U);
    EXPECT_TRUE(folderEntries(outcome.work).empty());
}

#if !defined(_WIN32)
// An interrupt once the report is out, while the page is made and written: the check dies of it,
// leaving the whole page or none, and never a temporary file. (A 999x999 frame makes the page take a
// while; the signal mostly comes before the save.)
TEST(CheckPage, AnInterruptLeavesTheWholePageOrNone)
{
    ToolRun run = pageRun("interrupted after the verdict", fullSdk(), {{"SIMCAM_CHANNELS", "0=999x999"}},
                          {"--html", "page.html"});
    run.signalNumber = SIGTERM;
    const Outcome outcome = runInterrupted(run, oncePrinted("verdict: "));
    EXPECT_TRUE(outcome.result.signal == SIGTERM || outcome.result.status == 0)
        << outcome.result.signal << " " << outcome.result.status;
    const std::vector<std::string> entries = folderEntries(outcome.work);
    if (!entries.empty()) {
        EXPECT_EQ(entries, std::vector<std::string>{"page.html"});
        const std::string html = readText(outcome.work / "page.html");
        EXPECT_EQ(html.substr(html.size() - 8), "</html>\n");
    }
}

// A folder name that is markup: shown as text on the page, never an element. (Windows does not
// allow < and > in a name.)
TEST(CheckPage, AHostileSdkFolderIsShownAsText)
{
    const fs::path folder = makeScratchFolder("check-page-hostile") / "<img src=x onerror=alert(1)>";
    fs::create_directories(folder);
    for (const fs::path& library : fullSdk()) {
        fs::copy_file(library, folder / library.filename());
    }
    ToolRun run = pageRun("hostile folder", {}, {}, {"--html", "page.html"});
    run.sdkFolder = folder;
    const Outcome outcome = runAll({run})[0];
    EXPECT_EQ(outcome.result.status, 0) << outcome.result.out << outcome.result.err;
    const std::string html = readText(outcome.work / "page.html");
    EXPECT_EQ(html.find("<img src=x"), std::string::npos);
    EXPECT_NE(html.find("/&lt;img src=x onerror=alert(1)&gt;/ThermalSDK.dll"), std::string::npos);
}
#endif

}  // namespace
