// The simulator's settings: each variable's values, good and bad, read through a table.
#include "sim/settings.h"
#include "sim_lookup.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <string>

namespace {

// Replaces the shared table wholesale with the given rows, then reads the settings through
// tableLookup, which returns the first row whose name matches, or nullptr for a name absent. So
// each read sees only the rows passed here, and an empty table gives the defaults. The table keeps
// these rows after the call, until the next settingsOf.
Settings settingsOf(const SettingsTable& table)
{
    // Must come before readSettings, because tableLookup consults currentTable at each call, not
    // at the time it is handed over.
    currentTable() = table;
    return readSettings(tableLookup);
}

// Each single-valued setting, as a number a row can expect.
const std::map<std::string, std::function<long long(const Settings&)>>& fields()
{
    // Built once, on the first call. Each lambda folds its field into a long long, so that one
    // expected column can hold numbers, enums, flags and packed pairs alike; a case whose name has
    // no entry here makes fields().at throw std::out_of_range.
    static const std::map<std::string, std::function<long long(const Settings&)>> all = {
        {"SIMCAM_FPS", [](const Settings& s) { return s.framesPerSecond; }},
        {"SIMCAM_START_RC", [](const Settings& s) { return s.startStatus; }},
        {"SIMCAM_RGB24_RC", [](const Settings& s) { return s.rgbStatus; }},
        {"SIMCAM_DELEGATE_THREADS", [](const Settings& s) { return s.loadThreads; }},
        {"SIMCAM_RGB24_OVERRUN", [](const Settings& s) { return s.rgbOverrun; }},
        {"SIMCAM_HEADER_CHANGES", [](const Settings& s) { return s.headerChanges ? 1 : 0; }},
        {"SIMCAM_SCENE", [](const Settings& s) { return static_cast<long long>(s.scene); }},
        {"SIMCAM_DELEGATE", [](const Settings& s) { return static_cast<long long>(s.delegateMode); }},
        // The picture's kind in the thousands, its level below.
        {"SIMCAM_PICTURE", [](const Settings& s) { return static_cast<long long>(s.picture) * 1000 + s.pictureLevel; }},
        // The timed ones in milliseconds after Start; the drop-out's start in the millions, its length below.
        {"SIMCAM_FREEZE_AFTER", [](const Settings& s) { return s.timeline.freezeAtMs; }},
        {"SIMCAM_CRASH_AFTER", [](const Settings& s) { return s.timeline.crashAtMs; }},
        {"SIMCAM_FIRST_FRAME_AFTER", [](const Settings& s) { return s.timeline.firstFrameAtMs; }},
        {"SIMCAM_LEAK_MB", [](const Settings& s) { return s.timeline.leakMbPerSecond; }},
        {"SIMCAM_DROPOUT",
         [](const Settings& s) { return s.timeline.dropoutAtMs * 1000000 + s.timeline.dropoutForMs; }},
        // The warm-up's megabytes in the 10^12s, its threads in the 10^9s, its time below.
        {"SIMCAM_WARMUP",
         [](const Settings& s) {
             // For example "5:2:2000" packs to 5*10^12 + 2*10^9 + 2000 = 5002000002000. The parts
             // stay apart only while the threads stay below 1000 and the time below 10^9 ms; the
             // largest row, 64 threads at 604800000 ms, fits.
             return s.timeline.warmUpMb * 1000000000000LL + s.timeline.warmUpThreads * 1000000000LL +
                    s.timeline.warmUpAtMs;
         }},
    };
    return all;
}

// Each row sets one variable alone, then checks the packed field, the problem list (empty when
// readable, one exact message otherwise) and that every other field still equals a
// default-constructed Settings. The rows show that numbers take decimal with leading zeros or 0x
// hex, but no sign, spaces or trailing text. They also show that 0xFFFFFFFF reads as the 32-bit
// pattern -1, and that FREEZE_AFTER and CRASH_AFTER take seconds and hold milliseconds ("8" gives
// 8000).
TEST(SimSettings, EachValueIsReadOrLoggedAndTheDefaultKept)
{
    const long long thermal = static_cast<long long>(SimScene::Thermal);
    const long long ramp = static_cast<long long>(SimScene::Ramp);
    const long long normal = static_cast<long long>(DelegateMode::Normal);
    // The picture rows expect the kind times 1000 with the level added, matching the
    // SIMCAM_PICTURE packing in fields(); "flat=128" expects flat + 128, and "saturated" expects
    // flat + 255.
    const long long live = static_cast<long long>(Picture::Live) * 1000;
    const long long frozen = static_cast<long long>(Picture::Frozen) * 1000;
    const long long flat = static_cast<long long>(Picture::Flat) * 1000;  // plus the level
    const struct {
        const char* name;
        const char* text;
        long long expected;  // the default where the text is bad
        // True when the text should be taken without a problem; false when the expected value is
        // the default and one complaint is due.
        bool readable;
    } cases[] = {
        {"SIMCAM_FPS", "30", 30, true},
        {"SIMCAM_FPS", "010", 10, true},  // a leading zero is not octal
        {"SIMCAM_FPS", "08", 8, true},
        {"SIMCAM_FPS", "0x10", 16, true},
        {"SIMCAM_FPS", "0X1f", 31, true},
        {"SIMCAM_FPS", "1", 1, true},
        {"SIMCAM_FPS", "1000", 1000, true},
        {"SIMCAM_FPS", "1001", 25, false},
        {"SIMCAM_FPS", "0", 25, false},
        {"SIMCAM_FPS", "-5", 25, false},
        {"SIMCAM_FPS", "12abc", 25, false},
        {"SIMCAM_FPS", "", 25, false},
        {"SIMCAM_FPS", "0x", 25, false},
        {"SIMCAM_FPS", "-", 25, false},
        {"SIMCAM_FPS", " 5", 25, false},
        {"SIMCAM_FPS", "5 ", 25, false},
        {"SIMCAM_FPS", "+5", 25, false},
        {"SIMCAM_FPS", "0x1g", 25, false},
        {"SIMCAM_FPS", "1.5", 25, false},
        {"SIMCAM_FPS", "99999999999999999999999999", 25, false},
        {"SIMCAM_START_RC", "0x1FF", 511, true},
        {"SIMCAM_START_RC", "-2147483648", INT_MIN, true},
        {"SIMCAM_START_RC", "2147483647", INT_MAX, true},
        {"SIMCAM_START_RC", "0xFFFFFFFF", -1, true},  // a 32-bit pattern, as the SDK returns it
        {"SIMCAM_START_RC", "4294967295", -1, true},
        {"SIMCAM_START_RC", "-0x10", -16, true},
        {"SIMCAM_START_RC", "0", 0, true},
        {"SIMCAM_START_RC", "4294967296", 1, false},
        {"SIMCAM_START_RC", "-2147483649", 1, false},
        {"SIMCAM_RGB24_RC", "0", 0, true},
        {"SIMCAM_RGB24_RC", "-2", -2, true},
        {"SIMCAM_RGB24_RC", "ok", 1, false},
        {"SIMCAM_DELEGATE_THREADS", "64", 64, true},
        {"SIMCAM_DELEGATE_THREADS", "065", 0, false},  // 53 if it were octal
        {"SIMCAM_RGB24_OVERRUN", "4096", 4096, true},
        {"SIMCAM_RGB24_OVERRUN", "0x10", 16, true},
        {"SIMCAM_RGB24_OVERRUN", "0", 0, true},
        {"SIMCAM_RGB24_OVERRUN", "4097", 0, false},
        {"SIMCAM_RGB24_OVERRUN", "-1", 0, false},
        {"SIMCAM_HEADER_CHANGES", "1", 1, true},
        {"SIMCAM_HEADER_CHANGES", "0", 0, true},
        {"SIMCAM_HEADER_CHANGES", "2", 0, false},
        {"SIMCAM_HEADER_CHANGES", "yes", 0, false},
        {"SIMCAM_SCENE", "ramp", ramp, true},
        {"SIMCAM_SCENE", "thermal", thermal, true},
        {"SIMCAM_SCENE", "Ramp", thermal, false},
        {"SIMCAM_DELEGATE", "never", static_cast<long long>(DelegateMode::Never), true},
        {"SIMCAM_DELEGATE", "after-stop", static_cast<long long>(DelegateMode::AfterStop), true},
        {"SIMCAM_DELEGATE", "normal", normal, true},
        {"SIMCAM_DELEGATE", "Never", normal, false},
        {"SIMCAM_DELEGATE", "", normal, false},
        {"SIMCAM_PICTURE", "live", live, true},
        {"SIMCAM_PICTURE", "frozen", frozen, true},
        {"SIMCAM_PICTURE", "blank", flat + 0, true},
        {"SIMCAM_PICTURE", "saturated", flat + 255, true},
        {"SIMCAM_PICTURE", "flat=0", flat + 0, true},
        {"SIMCAM_PICTURE", "flat=128", flat + 128, true},
        {"SIMCAM_PICTURE", "flat=0x80", flat + 128, true},
        {"SIMCAM_PICTURE", "flat=255", flat + 255, true},
        {"SIMCAM_PICTURE", "flat=256", live, false},
        {"SIMCAM_PICTURE", "flat=-1", live, false},
        {"SIMCAM_PICTURE", "flat=", live, false},
        {"SIMCAM_PICTURE", "flat", live, false},
        {"SIMCAM_PICTURE", "Frozen", live, false},
        {"SIMCAM_PICTURE", "", live, false},
        {"SIMCAM_FREEZE_AFTER", "0", 0, true},
        {"SIMCAM_FREEZE_AFTER", "8", 8000, true},
        {"SIMCAM_FREEZE_AFTER", "-1", -1, false},
        {"SIMCAM_FREEZE_AFTER", "8s", -1, false},
        {"SIMCAM_CRASH_AFTER", "9", 9000, true},
        {"SIMCAM_CRASH_AFTER", "604801", -1, false},
        {"SIMCAM_FIRST_FRAME_AFTER", "4500", 4500, true},
        {"SIMCAM_FIRST_FRAME_AFTER", "0", 0, true},
        {"SIMCAM_FIRST_FRAME_AFTER", "-1", 0, false},
        {"SIMCAM_FIRST_FRAME_AFTER", "4.5", 0, false},
        {"SIMCAM_LEAK_MB", "2", 2, true},
        {"SIMCAM_LEAK_MB", "1001", 0, false},
        {"SIMCAM_DROPOUT", "8:3", 8000 * 1000000LL + 3000, true},
        {"SIMCAM_DROPOUT", "0:1", 1000, true},
        {"SIMCAM_DROPOUT", "8:0", -1000000, false},
        {"SIMCAM_DROPOUT", "8", -1000000, false},
        {"SIMCAM_DROPOUT", ":3", -1000000, false},
        {"SIMCAM_DROPOUT", "8:3:1", -1000000, false},
        {"SIMCAM_WARMUP", "5:2:2000", 5000000000000LL + 2000000000LL + 2000, true},
        {"SIMCAM_WARMUP", "0:0:0", 0, true},
        {"SIMCAM_WARMUP", "1000:64:604800000", 1000000000000000LL + 64000000000LL + 604800000, true},
        {"SIMCAM_WARMUP", "5:2", -1, false},
        {"SIMCAM_WARMUP", "1001:2:2000", -1, false},
        {"SIMCAM_WARMUP", "5:65:2000", -1, false},
        {"SIMCAM_WARMUP", "5:2:2000:1", -1, false},
        {"SIMCAM_WARMUP", "5::2000", -1, false},
    };
    // Only these names have their own wording; every other name falls back to "is not a number in
    // range", so SIMCAM_FPS "1001" must yield exactly SIMCAM_FPS "1001" is not a number in range.
    const std::map<std::string, std::string> complaints = {
        {"SIMCAM_SCENE", "is neither thermal nor ramp"},
        {"SIMCAM_DELEGATE", "is not normal, never or after-stop"},
        {"SIMCAM_PICTURE", "is not live, frozen, blank, saturated or flat=LEVEL (0..255)"},
        {"SIMCAM_DROPOUT", "is not AT:SECONDS"},
        {"SIMCAM_WARMUP", "is not MB:THREADS:AT"},
    };
    for (const auto& test : cases) {
        // Names the failing row in each report, e.g. SIMCAM_FPS="0x10".
        SCOPED_TRACE(std::string(test.name) + "=\"" + test.text + "\"");
        // A table of this single row, so any problem or change comes from this text alone.
        const Settings settings = settingsOf({{test.name, test.text}});
        EXPECT_EQ(fields().at(test.name)(settings), test.expected);
        if (test.readable) {
            // The streamed message is evaluated only when the expectation fails, that is, when
            // problems is not empty, so front() has an element to return.
            EXPECT_TRUE(settings.problems.empty()) << settings.problems.front();
        } else {
            const auto complaint = complaints.find(test.name);
            const std::string expected =
                std::string(test.name) + " \"" + test.text + "\" " +
                (complaint != complaints.end() ? complaint->second : "is not a number in range");
            // ASSERT rather than EXPECT, so that problems[0] below is never read from an empty
            // list.
            ASSERT_EQ(settings.problems.size(), 1U);
            EXPECT_EQ(settings.problems[0], expected);
        }
        // One setting never disturbs another.
        for (const auto& field : fields()) {
            if (field.first != test.name) {
                // Requires readSettings with a variable absent to give the same value as
                // Settings{}, so defaults must agree in both places.
                EXPECT_EQ(field.second(settings), field.second(Settings{})) << field.first;
            }
        }
    }
}

// Channel list and per-channel gray statuses, parsed as comma-separated CHANNEL=... items.
TEST(SimSettings, ChannelsAndTheirStatuses)
{
    // With nothing set, only channel 0 has a camera, at 160x120; every other channel has none, and
    // the log path and start folder stay empty.
    const Settings defaults = settingsOf({});
    EXPECT_TRUE(defaults.channels[0].camera);
    EXPECT_EQ(defaults.channels[0].width, 160);
    EXPECT_EQ(defaults.channels[0].height, 120);
    for (int channel = 1; channel < kSimChannels; ++channel) {
        EXPECT_FALSE(defaults.channels[channel].camera);
    }
    EXPECT_TRUE(defaults.logPath.empty());
    EXPECT_TRUE(defaults.startFolder.empty());

    // "1=010x0x10" splits at the first x: width "010" is 10 and height "0x10" is 16. The space
    // before "4=" is accepted, and the empty items from ",," are skipped without a problem. The
    // statuses read as channel 2 = 7, channel 0 = 16 and channel 3 = 0xFFFFFFFF = -1.
    const Settings set = settingsOf({{"SIMCAM_CHANNELS", "1=010x0x10, 4=-1x2147483647,,"},
                                     {"SIMCAM_GRAY_RC", "2=7,0=0x10,3=0xFFFFFFFF"},
                                     {"SIMCAM_LOG", "calls.log"},
                                     {"SIMCAM_CHDIR", "some folder"}});
    EXPECT_TRUE(set.problems.empty());
    // Any SIMCAM_CHANNELS value replaces the default camera rather than adding to it.
    EXPECT_FALSE(set.channels[0].camera);  // the list replaces the default camera
    EXPECT_TRUE(set.channels[1].camera);
    EXPECT_EQ(set.channels[1].width, 10);
    EXPECT_EQ(set.channels[1].height, 16);
    EXPECT_EQ(set.channels[4].width, -1);
    EXPECT_EQ(set.channels[4].height, INT_MAX);
    // statusSet marks a status given in SIMCAM_GRAY_RC; channel 1 got none, so its flag stays
    // false at the later check.
    EXPECT_TRUE(set.channels[2].statusSet);
    EXPECT_EQ(set.channels[2].status, 7);
    EXPECT_EQ(set.channels[0].status, 16);
    EXPECT_EQ(set.channels[3].status, -1);
    EXPECT_FALSE(set.channels[1].statusSet);
    EXPECT_EQ(set.logPath, "calls.log");
    EXPECT_EQ(set.startFolder, "some folder");

    // Even an empty list removes the default camera.
    EXPECT_FALSE(settingsOf({{"SIMCAM_CHANNELS", ""}}).channels[0].camera);

    // A bad item is named and left out; the good ones around it still count.
    const Settings bad =
        settingsOf({{"SIMCAM_CHANNELS", "5=1x1,0=2x,2=3x4,010=2x2,3=4*4"}, {"SIMCAM_GRAY_RC", "9=1,2=x,1=08"}});
    // One problem per bad item, in item order, with the channel list read before the gray
    // statuses. Channels 5 and 9 are out of range. "010" is refused as a channel, though a leading
    // zero is fine in a size or status ("1=08" gives 8).
    const std::vector<std::string> expected = {
        "SIMCAM_CHANNELS item \"5=1x1\" is not CHANNEL=WIDTHxHEIGHT",
        "SIMCAM_CHANNELS item \"0=2x\" is not CHANNEL=WIDTHxHEIGHT",
        "SIMCAM_CHANNELS item \"010=2x2\" is not CHANNEL=WIDTHxHEIGHT",
        "SIMCAM_CHANNELS item \"3=4*4\" is not CHANNEL=WIDTHxHEIGHT",
        "SIMCAM_GRAY_RC item \"9=1\" is not CHANNEL=STATUS",
        "SIMCAM_GRAY_RC item \"2=x\" is not CHANNEL=STATUS",
    };
    EXPECT_EQ(bad.problems, expected);
    EXPECT_TRUE(bad.channels[2].camera);
    EXPECT_EQ(bad.channels[2].width, 3);
    // The bad item "0=2x" does not bring channel 0 back, and the list still replaced the default.
    EXPECT_FALSE(bad.channels[0].camera);
    EXPECT_FALSE(bad.channels[3].camera);
    EXPECT_EQ(bad.channels[1].status, 8);
    // Channel 2's only status item was "2=x", so it stays unset even though the channel itself has
    // a camera.
    EXPECT_FALSE(bad.channels[2].statusSet);
}

}  // namespace

TEST(SimSettings, FaultsByPointAndKind)
{
    // With SIMCAM_FAULT absent, every point has the kind None.
    const Settings none = settingsOf({});
    for (const Fault& fault : none.faults) {
        EXPECT_EQ(fault.kind, FaultKind::None);
    }
    // Items may follow a comma with a space; an exit status may be hex, so "exit:0x10" gives 16.
    const Settings set =
        settingsOf({{"SIMCAM_FAULT", "start=crash, gray2=hang,rgb24=overflow,stop=exit:0,load=abort,delegate=exit:255,"
                                     "set-delegate=print,gray4=exit:0x10"}});
    EXPECT_TRUE(set.problems.empty()) << set.problems.front();
    const struct {
        FaultPoint point;
        FaultKind kind;
        int status;
    } expected[] = {
        {FaultPoint::Load, FaultKind::Abort, 0},  {FaultPoint::SetDelegate, FaultKind::Print, 0},
        {FaultPoint::Start, FaultKind::Crash, 0}, {FaultPoint::Delegate, FaultKind::Exit, 255},
        {FaultPoint::Gray0, FaultKind::None, 0},  {FaultPoint::Gray1, FaultKind::None, 0},
        {FaultPoint::Gray2, FaultKind::Hang, 0},  {FaultPoint::Gray3, FaultKind::None, 0},
        {FaultPoint::Gray4, FaultKind::Exit, 16}, {FaultPoint::Rgb24, FaultKind::Overflow, 0},
        {FaultPoint::Stop, FaultKind::Exit, 0},
    };
    // faults and kFaultPointNames are both indexed by the FaultPoint's integer value; points
    // absent from the item list must stay None with status 0.
    for (const auto& row : expected) {
        SCOPED_TRACE(kFaultPointNames[static_cast<int>(row.point)]);
        EXPECT_EQ(set.faults[static_cast<int>(row.point)].kind, row.kind);
        EXPECT_EQ(set.faults[static_cast<int>(row.point)].status, row.status);
    }
    // Each bad item alone gives one problem listing every kind, and sets no fault at all. Point
    // and kind names are case-sensitive and whole words ("leave-group" and "close-fds-" are
    // refused), and exit statuses run from 0 to 255.
    for (const char* bad :
         {"start", "start=", "gray5=crash", "Start=crash", "start=explode", "stop=exit:256", "stop=exit:-1",
          "stop=exit", "start=exit:", "=hang", "start=Flood", "start=close-fds-", "start=leave-group"}) {
        SCOPED_TRACE(bad);
        const Settings unread = settingsOf({{"SIMCAM_FAULT", bad}});
        ASSERT_EQ(unread.problems.size(), 1U);
        EXPECT_EQ(unread.problems[0], std::string("SIMCAM_FAULT item \"") + bad +
                                          "\" is not POINT=crash, overflow, abort, exit:STATUS, hang, "
                                          "leave-group-hang, close-fds, close-fds-open-folder, grandchild, flood "
                                          "or print");
        // A refused item leaves every point at None, not only the one it named.
        for (const Fault& fault : unread.faults) {
            EXPECT_EQ(fault.kind, FaultKind::None);
        }
    }
}

// The faults for a caller that runs the SDK in a child process: at any point, but only where the
// platform has them.
TEST(SimSettings, ChildProcessFaultsWhereThePlatformHasThem)
{
#if defined(_WIN32)
    const bool posix = false;
#else
    // The kinds other than print are expected only off Windows; print is expected everywhere.
    const bool posix = true;
#endif
    const struct {
        const char* item;
        FaultPoint point;
        FaultKind kind;
        bool available;
    } cases[] = {
        {"start=leave-group-hang", FaultPoint::Start, FaultKind::LeaveGroupHang, posix},
        {"gray3=leave-group-hang", FaultPoint::Gray3, FaultKind::LeaveGroupHang, posix},
        {"start=close-fds", FaultPoint::Start, FaultKind::CloseFds, posix},
        {"load=close-fds", FaultPoint::Load, FaultKind::CloseFds, posix},
        {"start=close-fds-open-folder", FaultPoint::Start, FaultKind::CloseFdsOpenFolder, posix},
        {"rgb24=close-fds-open-folder", FaultPoint::Rgb24, FaultKind::CloseFdsOpenFolder, posix},
        {"start=grandchild", FaultPoint::Start, FaultKind::Grandchild, posix},
        {"stop=grandchild", FaultPoint::Stop, FaultKind::Grandchild, posix},
        {"start=flood", FaultPoint::Start, FaultKind::Flood, posix},
        {"delegate=flood", FaultPoint::Delegate, FaultKind::Flood, posix},
        {"start=print", FaultPoint::Start, FaultKind::Print, true},
        {"load=print", FaultPoint::Load, FaultKind::Print, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.item);
        const Settings settings = settingsOf({{"SIMCAM_FAULT", test.item}});
        const Fault& fault = settings.faults[static_cast<int>(test.point)];
        if (test.available) {
            EXPECT_TRUE(settings.problems.empty()) << settings.problems.front();
            EXPECT_EQ(fault.kind, test.kind);
        } else {
            ASSERT_EQ(settings.problems.size(), 1U);
            // On Windows these kinds get their own message rather than the list of kinds, and the
            // point stays None.
            EXPECT_EQ(settings.problems[0],
                      std::string("SIMCAM_FAULT item \"") + test.item + "\" names a fault not on Windows");
            EXPECT_EQ(fault.kind, FaultKind::None);
        }
    }
}

// The timed settings at their times: no frame in the drop-out, its end exclusive; a frozen picture
// shows the frame of its moment from then on.
TEST(SimTimeline, EachTimedSettingAtItsTime)
{
    // Frames stop at 8000 ms and resume at 11000 ms, the end exclusive; the picture freezes from
    // 2000 ms on.
    Timeline timeline;
    timeline.dropoutAtMs = 8000;
    timeline.dropoutForMs = 3000;
    timeline.freezeAtMs = 2000;
    const struct {
        long long ms;
        bool delivers;
        bool frozen;
    } cases[] = {{0, true, false},    {1999, true, false},  {2000, true, true}, {7999, true, true},
                 {8000, false, true}, {10999, false, true}, {11000, true, true}};
    for (const auto& test : cases) {
        // Reset for each row, so a frame written by one row cannot make the next row's check pass.
        std::uint32_t frame = 0;
        EXPECT_EQ(timelineDelivers(timeline, test.ms), test.delivers) << test.ms;
        EXPECT_EQ(timelineFrozen(timeline, test.ms, 25, frame), test.frozen) << test.ms;
        // Every frozen time expects frame 51, fixed by the 2000 ms freeze rather than by the time
        // asked; at 25 fps, 2000 ms is 50 frame periods. When the picture is not frozen, frame
        // stays untouched at 0.
        EXPECT_EQ(frame, test.frozen ? 51U : 0U) << test.ms;
    }
    // A default Timeline delivers at any time and never freezes.
    const Timeline none;
    std::uint32_t frame = 0;
    EXPECT_TRUE(timelineDelivers(none, 8000));
    EXPECT_FALSE(timelineFrozen(none, 8000, 25, frame));
}
