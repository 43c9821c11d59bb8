// The lines ircapture-check's child sends it: every line made is read back as it was, and
// anything else (garbage, a line cut off by a crash, what a library might print) is refused.
#include "check/child_protocol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Each message is formatted, checked to be one line whose only newline is its last byte and which
// has no carriage return, then parsed and compared field by field. The values hold a backslash,
// spaces, an equals sign, a percent sign, tab, CR, LF, an empty value and bytes at and above 0x7F,
// so the format must carry them without breaking the line's shape.
TEST(ChildProtocol, EveryMessageReadsBackAsItWasMade)
{
    const ChildMessage messages[] = {
        {"done", {}},
        {"gray", {{"channel", "2"}, {"status", "-2147483648"}, {"pointer", "00000000deadbeef"}}},
        {"load",
         {{"library", "ThermalSDK.dll"},
          {"text", "C:\\Program Files\\x y=z 100% \t\r\nend"},
          {"empty", ""},
          {"high", "\x7F\x80\xFF"}}},
    };
    for (const ChildMessage& message : messages) {
        const std::string line = formatChildMessage(message);
        SCOPED_TRACE(line);
        ASSERT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\n'), line.size() - 1);  // one line, whatever the values hold
        EXPECT_EQ(line.find('\r'), std::string::npos);
        ChildMessage read;
        // The parser is given the line without its final newline, as a reader that splits on
        // newlines would hand it over.
        ASSERT_TRUE(parseChildMessage(line.substr(0, line.size() - 1), read));
        EXPECT_EQ(read.kind, message.kind);
        EXPECT_EQ(read.fields, message.fields);
    }
}

TEST(ChildProtocol, NumbersAreReadWhole)
{
    ChildMessage message;
    // Only a plain decimal or a 0x hex value reads as a number. d has trailing text, e is empty, f
    // has a plus sign, g has no hex digits, h overflows long long, and i is negative hex.
    ASSERT_TRUE(
        parseChildMessage("x a=12 b=-7 c=0xC0000005 d=12z e= f=+3 g=0x h=99999999999999999999 i=-0x1", message));
    long long value = 0;
    EXPECT_TRUE(message.number("a", value));
    EXPECT_EQ(value, 12);
    EXPECT_TRUE(message.number("b", value));
    EXPECT_EQ(value, -7);
    EXPECT_TRUE(message.number("c", value));
    EXPECT_EQ(value, 0xC0000005LL);
    for (const char* bad : {"d", "e", "f", "g", "h", "i", "missing"}) {
        SCOPED_TRACE(bad);
        // Preset so that a refused read is seen to leave the output untouched.
        value = 42;
        EXPECT_FALSE(message.number(bad, value));
        EXPECT_EQ(value, 42);
    }
}

// What a crash or a stray write can leave in the pipe.
TEST(ChildProtocol, GarbageAndCutOffLinesAreRefused)
{
    const char* const bad[] = {
        "",
        " ",
        "gray ",                     // a line cut off after its kind
        "gray channel=2 status",     // ... in the middle of a field
        "gray channel=2 status=%4",  // ... in the middle of an escape
        "gray channel=2  status=1",  // two spaces
        " gray channel=2",
        "Gray channel=2",  // kinds and keys are lower case
        "gray Channel=2",
        "gray channel=2 channel=3",  // a key twice
        "gray =2",
        "gray channel==2",
        "gray channel=%G0",
        "gray channel=1\r",  // a line end from a text-mode write
        "printed by a library: 100% done",
        "\x01\x02\x03",
        "crash how=signal code=11\n",
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        ChildMessage message;
        message.kind = "left";
        EXPECT_FALSE(parseChildMessage(line, message));
    }
}

// The crash line is written into a fixed char buffer of kCrashLineSize and must stay shorter than
// it. Signals print in decimal; exception codes print as upper-case hex with eight digits. Each
// line then parses back through crashOf to the same kind and code.
TEST(ChildProtocol, TheCrashLineIsMadeWithoutTheHeapAndReadBack)
{
    const struct {
        PlatformChildEnd how;
        const char* line;
    } cases[] = {
        {{PlatformEndKind::Signal, 11}, "crash how=signal code=11\n"},
        {{PlatformEndKind::Exception, 0xC0000005UL}, "crash how=exception code=0xC0000005\n"},
        {{PlatformEndKind::Exception, 0xC00000FDUL}, "crash how=exception code=0xC00000FD\n"},
        {{PlatformEndKind::Exception, 0x80000003UL}, "crash how=exception code=0x80000003\n"},
        {{PlatformEndKind::Exited, 0}, "crash how=exit code=0\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.line);
        char line[kCrashLineSize];
        const std::size_t length = formatCrashLine(test.how, line);
        ASSERT_LT(length, kCrashLineSize);
        EXPECT_EQ(std::string(line, length), test.line);
        ChildMessage message;
        // length - 1 drops the trailing newline.
        ASSERT_TRUE(parseChildMessage(std::string(line, length - 1), message));
        PlatformChildEnd read;
        ASSERT_TRUE(crashOf(message, read));
        EXPECT_EQ(read.kind, test.how.kind);
        EXPECT_EQ(read.code, test.how.code);
    }
    PlatformChildEnd how;
    // These lines parse as messages but are no crash: the wrong kind, no code, an unknown how, a
    // negative code, and an exception code of 0x100000000, one past 32 bits.
    for (const char* other : {"done", "crash how=signal", "crash how=melt code=1", "crash how=signal code=-1",
                              "crash how=exception code=0x100000000"}) {
        SCOPED_TRACE(other);
        ChildMessage message;
        ASSERT_TRUE(parseChildMessage(other, message));
        EXPECT_FALSE(crashOf(message, how));
    }
}

TEST(ChildProtocol, LimitsAndTheirOverrideForTests)
{
    // The loop takes the enumerators to run from 0 to Watch without gaps, each name mapping back
    // to its own value.
    for (int i = 0; i <= static_cast<int>(CheckCall::Watch); ++i) {
        CheckCall call = CheckCall::Load;
        ASSERT_TRUE(checkCallNamed(checkCallName(static_cast<CheckCall>(i)), call));
        EXPECT_EQ(static_cast<int>(call), i);
    }
    CheckCall none = CheckCall::Load;
    EXPECT_FALSE(checkCallNamed("start", none));
    // Milliseconds are shown as seconds, with no fraction when it is zero: 10000 is "10 s", while
    // 2500 is "2.5 s".
    EXPECT_EQ(limitText(10000), "10 s");
    EXPECT_EQ(limitText(5000), "5 s");
    EXPECT_EQ(limitText(500), "0.5 s");
    EXPECT_EQ(limitText(2500), "2.5 s");
#if defined(_WIN32)
    // Cleared first so that the defaults are seen whatever environment the test runs in.
    _putenv_s(kLimitOverrideVariable, "");
#else
    unsetenv(kLimitOverrideVariable);
#endif
    EXPECT_EQ(checkCallLimitMs(CheckCall::Load), 10000U);
    EXPECT_EQ(checkCallLimitMs(CheckCall::Start), 10000U);
    EXPECT_EQ(checkCallLimitMs(CheckCall::Gray), 5000U);
    EXPECT_EQ(checkCallLimitMs(CheckCall::Stop), 10000U);
    EXPECT_EQ(checkCallLimitMs(CheckCall::Rgb24), 5000U);
    EXPECT_EQ(checkCallLimitMs(CheckCall::SetDelegate), 10000U);
    // A second argument raises the limit: Watch with 500 gives 2500, and Pause with 3000 gives
    // 5000, that is 2000 added in both.
    EXPECT_EQ(checkCallLimitMs(CheckCall::Watch, 500), 2500U);
    EXPECT_EQ(checkCallLimitMs(CheckCall::Pause, 3000), 5000U);
    // Zero, non-numbers, trailing text and negatives are ignored, and Gray keeps its 5000 default.
    for (const char* ignored : {"0", "abc", "12x", "-5"}) {
#if defined(_WIN32)
        _putenv_s(kLimitOverrideVariable, ignored);
#else
        setenv(kLimitOverrideVariable, ignored, 1);
#endif
        EXPECT_EQ(checkCallLimitMs(CheckCall::Gray), 5000U) << ignored;
    }
#if defined(_WIN32)
    _putenv_s(kLimitOverrideVariable, "300");
#else
    setenv(kLimitOverrideVariable, "300", 1);
#endif
    // A valid override of 300 takes the place of the base limit. Start becomes 300, and Pause with
    // 3000 becomes 3300 instead of 5000.
    EXPECT_EQ(checkCallLimitMs(CheckCall::Start), 300U);
    EXPECT_EQ(checkCallLimitMs(CheckCall::Pause, 3000), 3300U);
#if defined(_WIN32)
    // Cleared again so that later tests in this process see the defaults.
    _putenv_s(kLimitOverrideVariable, "");
#else
    unsetenv(kLimitOverrideVariable);
#endif
}

}  // namespace
