#include "common/shown_text.h"

#include <cstdio>

std::size_t utf8Length(const std::string& text, std::size_t at)
{
    const auto byte = [&text](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0U; };
    const unsigned lead = byte(at);
    const std::size_t length = lead < 0x80U   ? 1
                               : lead < 0xC2U ? 0
                               : lead < 0xE0U ? 2
                               : lead < 0xF0U ? 3
                               : lead < 0xF5U ? 4
                                              : 0;
    // The second byte's range is narrower after these leads; every other continuation is 0x80-0xBF.
    const unsigned low = lead == 0xE0U ? 0xA0U : lead == 0xF0U ? 0x90U : 0x80U;
    const unsigned high = lead == 0xEDU ? 0x9FU : lead == 0xF4U ? 0x8FU : 0xBFU;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned next = byte(at + i);
        if (next < (i == 1 ? low : 0x80U) || next > (i == 1 ? high : 0xBFU)) {
            return 0;
        }
    }
    return length;
}

namespace {

// The code point of a well-formed sequence of `length` bytes at `at`.
unsigned codePoint(const std::string& text, std::size_t at, std::size_t length)
{
    const unsigned masks[] = {0, 0x7FU, 0x1FU, 0x0FU, 0x07U};
    unsigned point = static_cast<unsigned char>(text[at]) & masks[length];
    for (std::size_t i = 1; i < length; ++i) {
        point = (point << 6U) | (static_cast<unsigned char>(text[at + i]) & 0x3FU);
    }
    return point;
}

// The marks and overrides that turn the order in which text is shown: U+061C, U+200E-U+200F,
// U+202A-U+202E, U+2066-U+2069.
bool bidirectional(unsigned point)
{
    return point == 0x061CU || point == 0x200EU || point == 0x200FU || (point >= 0x202AU && point <= 0x202EU) ||
           (point >= 0x2066U && point <= 0x2069U);
}

}  // namespace

// Escaped so that a path or the system's text can neither make a line of its own nor work on the
// terminal, nor turn the order in which the rest is shown: a byte 0x80-0x9F outside well-formed
// UTF-8 is one a terminal honouring 8-bit controls acts on (0x9B is a CSI). Other well-formed UTF-8
// is kept as it is, and so are the other stray bytes, which control nothing.
std::string shownText(const std::string& text)
{
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8Length(text, at);
        const auto byte = static_cast<unsigned char>(text[at]);
        const bool control = length == 0   ? byte >= 0x80U && byte <= 0x9FU
                             : length == 1 ? byte < 0x20U || byte == 0x7FU
                             : length == 2 ? byte == 0xC2U && static_cast<unsigned char>(text[at + 1]) <= 0x9FU
                                           : bidirectional(codePoint(text, at, length));
        const std::size_t taken = length == 0 ? 1 : length;
        for (std::size_t i = at; i < at + taken; ++i) {
            if (control) {
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[i]));
                shown += escaped;
            } else {
                shown += text[i];
            }
        }
        at += taken;
    }
    return shown;
}

std::string cutText(const std::string& text, std::size_t most)
{
    std::size_t at = 0;
    for (std::size_t points = 0; at < text.size() && points < most; ++points) {
        const std::size_t length = utf8Length(text, at);
        at += length == 0 ? 1 : length;
    }
    return at >= text.size() ? text : text.substr(0, at) + "... (cut)";
}
