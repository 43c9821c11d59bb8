// Whole numbers read from text, the one way every program of the project reads them:
// std::from_chars, which no locale changes and which takes no space, no '+' and no prefix.
#pragma once

#include <charconv>
#include <string_view>
#include <system_error>

// All of `text` as a whole number in `base` ('-' first for a negative one of a signed type), within
// low..high.
template <typename Number>
bool parseNumber(std::string_view text, Number low, Number high, Number& value, int base = 10)
{
    Number read{};
    const char* end = text.data() + text.size();
    const std::from_chars_result result = std::from_chars(text.data(), end, read, base);
    if (text.empty() || result.ec != std::errc() || result.ptr != end || read < low || read > high) {
        return false;
    }
    value = read;
    return true;
}
