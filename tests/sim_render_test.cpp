// The simulator's rendering as the tool saves it: the RGB24 image is the thermal palette of the very
// gray frame handed out with it, pixel for pixel. Driven through the real tool, so that what is
// checked is what reaches the files.
#include "sim/scene.h"
#include "test_support.h"
#include "tool_runs.h"

#include <gtest/gtest.h>

namespace {

TEST(SimulatedRendering, Rgb24IsThePaletteOfTheSavedGrayFrame)
{
    // An odd size, so that a row or pixel stride mixed up between the two images shows.
    const std::vector<Outcome> outcomes = runAll({{"thermal 37x23", fullSdk(), {{"SIMCAM_CHANNELS", "0=37x23"}}}});
    const Outcome& outcome = outcomes[0];
    ASSERT_EQ(outcome.result.status, 0) << outcome.result.out << outcome.result.err;
    const std::vector<std::uint8_t> gray = readBytes(outcome.work / "official_gray3.bin");
    const std::vector<std::uint8_t> rgb = readBytes(outcome.work / "official_rgb3.bin");
    ASSERT_EQ(gray.size(), std::size_t{37} * 23);
    std::vector<std::uint8_t> expected(gray.size() * 3);
    for (std::size_t p = 0; p < gray.size(); ++p) {
        paletteColour(gray[p], &expected[3 * p]);
    }
    EXPECT_TRUE(sameBytes(rgb, expected));
}

}  // namespace
