// What the programs' manifest changes, under Wine: UTF-8 becomes the code page of the narrow file
// calls, so that ircapture saves into a folder named outside the old code page by the folder's full
// path (not by names relative to a current folder the SDK may move), and ircapture-check names such
// a folder as it is. This test program carries the same manifest, so that it can name such folders
// to the programs it starts.
#include "tool_runs.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Outside Windows-1252, the code page Wine gives a program without the manifest.
const fs::path kOddName = fs::u8path(u8"\u5f20\u4e09-\u0436");

TEST(Manifest, TheNarrowCallsSpeakUtf8)
{
    EXPECT_EQ(GetACP(), 65001U);
}

// ircapture started in such a folder, with an SDK that moves the current folder in Start: with the
// manifest, the files land where the run started; a build of the same code without it falls back to
// relative names, which follow the SDK to the folder it moved to.
TEST(Manifest, AFolderOutsideTheOldCodePageIsSavedToByItsFullPath)
{
    const struct {
        const char* name;
        fs::path program;
        bool byFullPath;
    } cases[] = {
        {"ircapture, with the manifest", programPath(), true},
        {"the same code without the manifest", IRCAPTURE_PROGRAM_WITHOUT_MANIFEST, false},
    };
    std::vector<ChildRequest> requests;
    std::vector<fs::path> starts;
    std::vector<fs::path> moves;
    for (const auto& test : cases) {
        const fs::path root = makeScratchFolder("manifest");
        starts.push_back(root / kOddName);
        moves.push_back(root / "moved");
        fs::create_directories(starts.back());
        fs::create_directories(moves.back());
        fs::create_directories(root / "streams");
        const fs::path sdk = simulatorLibrary("ThermalSDK.dll").parent_path();
        ChildRequest request{test.program, starts.back(), sdk, {}, -1, root / "streams"};
        request.environment.emplace_back("SIMCAM_CHDIR", moves.back().string());
        request.environment.emplace_back("SIMCAM_LOG", (root / "streams" / "calls.log").string());
        requests.push_back(request);
    }
    const std::vector<ChildResult> results = runChildren(requests);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(results[i].status, 0) << results[i].out << results[i].err;
        const std::string log = readText(requests[i].streamFolder / "calls.log");
        expectQuietSimulator(cases[i].name, log);
        EXPECT_NE(log.find("chdir "), std::string::npos) << log;
        const fs::path saved = cases[i].byFullPath ? starts[i] : moves[i];
        const fs::path empty = cases[i].byFullPath ? moves[i] : starts[i];
        for (const char* file : {"official_gray3.bin", "official_rgb3.bin"}) {
            EXPECT_TRUE(fs::exists(saved / file)) << file;
            EXPECT_FALSE(fs::exists(empty / file)) << file;
        }
    }
}

// ircapture-check with the SDK in such a folder (first on PATH): the line saying where each library
// was loaded from names the folder in UTF-8, as the console then shows it.
TEST(Manifest, TheCheckNamesAFolderOutsideTheOldCodePage)
{
    const fs::path root = makeScratchFolder("manifest-check");
    const fs::path sdk = root / kOddName;
    fs::create_directories(sdk);
    fs::create_directories(root / "work");
    fs::create_directories(root / "streams");
    for (const fs::path& library : fullSdk()) {
        fs::copy_file(library, sdk / library.filename());
    }
    const ChildRequest request{IRCAPTURE_CHECK_PROGRAM, root / "work", sdk, {}, -1, root / "streams"};
    const ChildResult result = runChildren({request}).front();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    const std::string loadedFrom = "loaded from " + (sdk / "ThermalSDK.dll").u8string();
    EXPECT_NE(result.out.find(loadedFrom), std::string::npos) << result.out;
}

}  // namespace
