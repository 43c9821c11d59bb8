/*
 * Defines the line protocol between the check and its SDK child, along with the time limit for
 * each step. A line is a validated kind followed by key=value fields, with characters escaped as
 * %XX on formatting; parsing reverses this and rejects any malformed spacing, name or escape. The
 * crash line is built with small append helpers that write into a caller's buffer, and crashOf
 * reads it back through ChildMessage::number. Time limits come from fixed constants unless an
 * environment variable overrides them.
 */
#include "child_protocol.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool nameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool validName(const std::string& name)
{
    if (name.empty()) {
        return false;
    }
    for (const char c : name) {
        if (!nameCharacter(c)) {
            return false;
        }
    }
    return true;
}

bool escaped(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    // This covers space, control bytes, DEL and the two separators. Bytes of 0x80 and above pass
    // through unchanged.
    return byte <= 0x20U || byte == 0x7FU || c == '%' || c == '=';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool unescape(const std::string& text, std::string& value)
{
    value.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            // A raw character that should have been escaped makes the value invalid, so a stray
            // '=' or space cannot pass through.
            if (escaped(text[i])) {
                return false;
            }
            value += text[i];
            continue;
        }
        // A '%' needs two more characters after it: at i = size - 3 the check passes, and any
        // later position fails.
        if (i + 2 >= text.size()) {
            return false;
        }
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        value += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// Appends `value` in decimal or as 0x and eight hexadecimal digits, without the C library.
char* appendText(char* at, const char* text)
{
    while (*text != '\0') {
        *at++ = *text++;
    }
    return at;
}

char* appendDecimal(char* at, unsigned long value)
{
    // 24 places is enough for the 20 digits of a 64-bit value. The do-while writes "0" for zero,
    // and the digits, gathered lowest first, are copied out in reverse.
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10U);
        value /= 10U;
    } while (value != 0U);
    while (count > 0) {
        *at++ = digits[--count];
    }
    return at;
}

char* appendHex32(char* at, unsigned long value)
{
    const char* const digits = "0123456789ABCDEF";
    at = appendText(at, "0x");
    // This always writes exactly eight digits from bit 31 down, so 5 is written as 0x00000005 and
    // bits above 32 are ignored.
    for (int shift = 28; shift >= 0; shift -= 4) {
        *at++ = digits[(value >> static_cast<unsigned>(shift)) & 0xFU];
    }
    return at;
}

bool environmentLimit(unsigned& milliseconds)
{
    const char* text = std::getenv(kLimitOverrideVariable);
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    // The whole string must be digits; 0 and values above one hour (3600000 ms) mean no override.
    if (*end != '\0' || value == 0 || value > 3600000UL) {
        return false;
    }
    milliseconds = static_cast<unsigned>(value);
    return true;
}

}  // namespace

namespace {

// The names are in CheckCall order, since checkCallName indexes this array by the enum value and
// checkCallNamed loops up to Watch.
const char* const kCallNames[] = {
    "load", "SetNewIRFrameDelegate", "Start", "pause", "MAG_GetOutputBMPdata", "MAG_GetOutputBMPdataRGB24", "Stop",
    "watch"};

}  // namespace

const char* checkCallName(CheckCall call)
{
    return kCallNames[static_cast<int>(call)];
}

bool checkCallNamed(const std::string& name, CheckCall& call)
{
    for (int i = 0; i <= static_cast<int>(CheckCall::Watch); ++i) {
        if (name == kCallNames[i]) {
            call = static_cast<CheckCall>(i);
            return true;
        }
    }
    return false;
}

unsigned checkCallLimitMs(CheckCall call, unsigned waitMs)
{
    unsigned override = 0;
    const bool overridden = environmentLimit(override);
    switch (call) {
    case CheckCall::Load:
        return overridden ? override : kLimitLoadMs;
    case CheckCall::SetDelegate:
    case CheckCall::Start:
        return overridden ? override : kLimitStartMs;
    case CheckCall::Gray:
    case CheckCall::Rgb24:
        return overridden ? override : kLimitQueryMs;
    case CheckCall::Stop:
        return overridden ? override : kLimitStopMs;
    case CheckCall::Pause:
    case CheckCall::Watch:
        break;
    }
    // For Pause and Watch, an override replaces only the margin. A 60000 ms watch therefore gets
    // 62000 ms, or 60300 ms with an override of 300.
    return waitMs + (overridden ? override : kLimitMarginMs);
}

std::string limitText(unsigned milliseconds)
{
    char text[32];
    // Whole seconds print with no decimal, so 10000 gives "10 s"; 1500 gives "1.5 s".
    if (milliseconds % 1000U == 0) {
        std::snprintf(text, sizeof text, "%u s", milliseconds / 1000U);
    } else {
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(milliseconds) / 1000.0);
    }
    return text;
}

const std::string* ChildMessage::field(const char* key) const
{
    for (const auto& entry : fields) {
        // This returns the first match; parseChildMessage rejects repeated keys, so a parsed
        // message has at most one.
        if (entry.first == key) {
            return &entry.second;
        }
    }
    return nullptr;
}

bool ChildMessage::number(const char* key, long long& value) const
{
    const std::string* text = field(key);
    if (text == nullptr || text->empty()) {
        return false;
    }
    // The 0x prefix counts only if a digit may follow, so "0x" alone is parsed as decimal and
    // fails at the 'x'.
    const bool hex = text->size() > 2 && (*text)[0] == '0' && ((*text)[1] == 'x' || (*text)[1] == 'X');
    const char* begin = text->c_str() + (hex ? 2 : 0);
    // Signs, spaces and an empty number are rejected here, because strtoll and strtoull would
    // otherwise accept leading spaces and a '+'.
    if (*begin == '\0' || *begin == '+' || *begin == ' ' || (hex && *begin == '-')) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long parsed =
        hex ? static_cast<long long>(std::strtoull(begin, &end, 16)) : std::strtoll(begin, &end, 10);
    // Trailing text or an out-of-range value (errno set by the conversion) leaves value unchanged.
    if (*end != '\0' || errno != 0) {
        return false;
    }
    value = parsed;
    return true;
}

std::string formatChildMessage(const ChildMessage& message)
{
    std::string line = message.kind;
    for (const auto& entry : message.fields) {
        line += ' ';
        line += entry.first;
        line += '=';
        for (const char c : entry.second) {
            if (escaped(c)) {
                char code[4];
                // Each escaped byte becomes '%' and two upper-case hex digits, so a space becomes
                // "%20" and '=' becomes "%3D".
                std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
                line += code;
            } else {
                line += c;
            }
        }
    }
    line += '\n';
    return line;
}

bool parseChildMessage(const std::string& line, ChildMessage& message)
{
    message = ChildMessage{};
    std::size_t begin = 0;
    bool first = true;
    // Words are split on single spaces. A leading, doubled or trailing space yields an empty word,
    // which fails as a kind or, lacking an '=', as a field. A field such as "key=" is accepted
    // with an empty value.
    while (begin <= line.size()) {
        std::size_t end = line.find(' ', begin);
        if (end == std::string::npos) {
            end = line.size();
        }
        const std::string word = line.substr(begin, end - begin);
        if (first) {
            if (!validName(word)) {
                return false;
            }
            message.kind = word;
            first = false;
        } else {
            const std::size_t equals = word.find('=');
            std::string value;
            if (equals == std::string::npos || !validName(word.substr(0, equals)) ||
                !unescape(word.substr(equals + 1), value)) {
                return false;
            }
            const std::string key = word.substr(0, equals);
            if (message.field(key.c_str()) != nullptr) {
                return false;
            }
            message.fields.emplace_back(key, value);
        }
        if (end == line.size()) {
            return true;
        }
        begin = end + 1;
    }
    return false;
}

std::size_t formatCrashLine(const PlatformChildEnd& how, char* line)
{
    // The longest line is "crash how=signal code=" plus 20 digits and "\n", which is 43 bytes and
    // fits within kCrashLineSize. Any kind other than Exception or Signal is written as exit.
    char* at = appendText(line, "crash how=");
    if (how.kind == PlatformEndKind::Exception) {
        at = appendText(at, "exception code=");
        at = appendHex32(at, how.code);
    } else {
        at = appendText(at, how.kind == PlatformEndKind::Signal ? "signal code=" : "exit code=");
        at = appendDecimal(at, how.code);
    }
    *at++ = '\n';
    return static_cast<std::size_t>(at - line);
}

bool crashOf(const ChildMessage& message, PlatformChildEnd& how)
{
    const std::string* kind = message.field("how");
    long long code = 0;
    // The code must fit in 32 bits, in decimal or 0x form, which matches what formatCrashLine can
    // write.
    if (message.kind != "crash" || kind == nullptr || !message.number("code", code) || code < 0 ||
        code > 0xFFFFFFFFLL) {
        return false;
    }
    if (*kind == "signal") {
        how.kind = PlatformEndKind::Signal;
    } else if (*kind == "exception") {
        how.kind = PlatformEndKind::Exception;
    } else if (*kind == "exit") {
        how.kind = PlatformEndKind::Exited;
    } else {
        return false;
    }
    how.code = static_cast<unsigned long>(code);
    return true;
}
