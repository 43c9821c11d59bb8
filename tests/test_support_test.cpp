// The suites' own checkers: a comparison that cannot fail would let every fault through.
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(SameBytes, SaysWhereTwoByteStringsFirstDiffer)
{
    using Bytes = std::vector<std::uint8_t>;
    // Each case gives two byte strings and the exact message sameBytes must produce; an empty
    // message stands for success. The cases cover equal and empty inputs, a difference at the
    // first and at the last byte, and each side being shorter.
    const struct {
        const char* name;
        Bytes actual;
        Bytes expected;
        const char* message;  // empty: the same
    } cases[] = {
        {"equal", {1, 2, 3}, {1, 2, 3}, ""},
        {"both empty", {}, {}, ""},
        {"first byte", {0x41, 2}, {0x42, 2}, "first difference at offset 0: 0x41 vs 0x42, lengths 2 and 2"},
        {"last byte", {1, 2, 0xff}, {1, 2, 0x00}, "first difference at offset 2: 0xff vs 0x00, lengths 3 and 3"},
        {"actual short", {1, 2}, {1, 2, 3}, "first difference at offset 2: end vs 0x03, lengths 2 and 3"},
        {"actual long", {1, 2, 3, 4}, {1, 2, 3}, "first difference at offset 3: 0x04 vs end, lengths 4 and 3"},
        {"actual empty", {}, {7}, "first difference at offset 0: end vs 0x07, lengths 0 and 1"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const ::testing::AssertionResult result = sameBytes(test.actual, test.expected);
        // A success carries an empty message, so the text check below also proves that a success
        // says nothing.
        EXPECT_EQ(static_cast<bool>(result), *test.message == '\0');
        EXPECT_STREQ(result.message(), test.message);
    }
}

}  // namespace
