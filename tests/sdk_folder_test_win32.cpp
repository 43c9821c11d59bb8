// ircapture's main real-world path on Windows: the SDK installed in its fixed folder, found there
// through SetDllDirectoryA, and preferred over a broken copy on PATH. The test makes that folder on
// drive C: of its own Wine prefix and removes it afterwards; the whole suite runs there alone, so
// that no other test finds the SDK in that folder.
#include "sdk/sdk_api.h"
#include "test_support.h"
#include "tool_runs.h"

#include <gtest/gtest.h>

#include <system_error>

namespace fs = std::filesystem;

namespace {

// The fixed folder, made for the test and removed afterwards whatever the outcome.
class InstalledSdk {
  public:
    InstalledSdk()
    {
        std::error_code ignored;
        fs::remove_all(kSdkFolder, ignored);  // left by an earlier run that was killed
        fs::create_directories(kSdkFolder);
        for (const fs::path& library : fullSdk()) {
            fs::copy_file(library, fs::path(kSdkFolder) / library.filename());
        }
    }
    InstalledSdk(const InstalledSdk&) = delete;
    InstalledSdk& operator=(const InstalledSdk&) = delete;
    ~InstalledSdk()
    {
        std::error_code ignored;
        fs::remove_all("C:\\Project", ignored);
    }
};

TEST(SdkFolder, IsSearchedBeforePathByTheToolAndTheCheck)
{
    const InstalledSdk installed;
    const std::vector<fs::path> broken = {notALibrary("ThermalSDK.dll"), notALibrary("CoreSDKLib.dll")};
    ToolRun tool{"ircapture", broken, {}};
    ToolRun check{"ircapture-check", broken, {}};
    check.program = IRCAPTURE_CHECK_PROGRAM;
    const std::vector<Outcome> outcomes = runAll({tool, check});

    EXPECT_EQ(outcomes[0].result.status, 0) << outcomes[0].result.out;
    EXPECT_EQ(withoutPointers(outcomes[0].result.out),
              "Start=1\nchan 0 gray rc=1 buf=PTR\n  dev w=160 h=120\n  RGB24 rc=1\n  saved gray=160x120 rgb\ndone\n");
    EXPECT_EQ(outcomes[0].result.err, "");
    EXPECT_EQ(readBytes(outcomes[0].work / "official_gray3.bin").size(), 160U * 120U);
    EXPECT_EQ(readBytes(outcomes[0].work / "official_rgb3.bin").size(), 160U * 120U * 3U);

    const std::string folder = kSdkFolder;
    const std::vector<std::string> lines = textLines(outcomes[1].result.out);
    EXPECT_EQ(outcomes[1].result.status, 0) << outcomes[1].result.out;
    ASSERT_GE(lines.size(), 6U) << outcomes[1].result.out;
    EXPECT_EQ(lines[0].rfind("OK   version: ircapture-check ", 0), 0U) << lines[0];
    EXPECT_EQ(lines[1], "OK   sdk folder: " + folder + " holds ThermalSDK.dll and CoreSDKLib.dll");
    EXPECT_EQ(lines[2], "OK   load ThermalSDK.dll: loaded from " + folder + "\\ThermalSDK.dll");
    EXPECT_EQ(lines[3].rfind("OK   version ThermalSDK.dll: file version ", 0), 0U) << lines[3];
    EXPECT_EQ(lines[4], "OK   load CoreSDKLib.dll: loaded from " + folder + "\\CoreSDKLib.dll");
    EXPECT_EQ(lines.back(), "verdict: ircapture would save a 160x120 frame from channel 0");
    for (const Outcome& outcome : outcomes) {
        EXPECT_EQ(outcome.log.find("BREACH"), std::string::npos) << outcome.log;
    }
}

// With a library gone from the folder, the broken copy on PATH is what is found: the check says
// which library the folder lacks, and what was found instead. These runs end before any pause.
TEST(SdkFolder, LackingALibraryIsNamed)
{
    const InstalledSdk installed;
    const std::string folder = kSdkFolder;
    ToolRun check{"ircapture-check", {notALibrary("ThermalSDK.dll"), notALibrary("CoreSDKLib.dll")}, {}};
    check.program = IRCAPTURE_CHECK_PROGRAM;

    fs::remove(fs::path(kSdkFolder) / "CoreSDKLib.dll");
    const std::vector<Outcome> lacking = runAll({check});
    EXPECT_EQ(lacking[0].result.status, 1);
    std::vector<std::string> lines = textLines(lacking[0].result.out);
    ASSERT_GE(lines.size(), 5U) << lacking[0].result.out;
    EXPECT_EQ(lines[1], "WARN sdk folder: " + folder + " holds ThermalSDK.dll but not CoreSDKLib.dll");
    EXPECT_EQ(lines[2], "OK   load ThermalSDK.dll: loaded from " + folder + "\\ThermalSDK.dll");
    EXPECT_EQ(lines[4].rfind("FAIL load CoreSDKLib.dll: found ", 0), 0U) << lines[4];
    // The copy on PATH, in the run's own folder.
    EXPECT_NE(lines[4].find("ircapture-test-binary-"), std::string::npos) << lines[4];
    EXPECT_NE(lines[4].find("but it is not a library at all"), std::string::npos) << lines[4];

    fs::remove(fs::path(kSdkFolder) / "ThermalSDK.dll");
    const std::vector<Outcome> empty = runAll({check});
    EXPECT_EQ(empty[0].result.status, 1);
    lines = textLines(empty[0].result.out);
    ASSERT_GE(lines.size(), 2U);
    EXPECT_EQ(lines[1], "WARN sdk folder: " + folder + " exists but holds neither ThermalSDK.dll nor CoreSDKLib.dll");
}

}  // namespace
