/*
 * Builds the lines the child sends the check, each a JSON object with the link token and a closing
 * "\n". Step, answer, pixel and sample lines are made with nlohmann::json: an answer line carries
 * the part of the record that answer fills, and pixel lines split a frame into hex pieces. The
 * crash line is put together by hand in a buffer the caller gives, with no heap, so a crash
 * handler can build it.
 */
#include "child_lines.h"

#include "check/shared/record_json.h"
#include "platform/child.h"

#include <cstddef>
#include <string>

namespace {

using nlohmann::json;

// The part of the record that answer `answer` with its index fills.
json answerValue(const CheckRecord& r, int answer, int index)
{
    // Load and Export index their arrays, and Delegate and Late add firstCallMs, null until the
    // first call has been noted. An answer word with no case gives JSON null.
    switch (answer) {
    case kAnswerLoad:
        return r.loads[index];
    case kAnswerExport:
        return r.exportFound[index];
    case kAnswerBound:
        return r.bound;
    case kAnswerDelegate:
    case kAnswerLate: {
        json value = answerFields(r, answer);
        value["firstCallMs"] = r.firstCalled ? json(r.firstCallMs) : json(nullptr);
        return value;
    }
    case kAnswerGray: {
        // A copy with rgb24Answered cleared, so a gray line never claims an RGB24 answer the
        // record may already hold.
        ChannelRecord gray = r.channels[index];
        gray.rgb24Answered = false;
        return gray;
    }
    case kAnswerRgb24:
        return r.channels[index];
    case kAnswerStart:
    case kAnswerAgain:
    case kAnswerWatch:
    case kAnswerStop:
        return answerFields(r, answer);
    default:
        break;
    }
    return nullptr;
}

// Appends text or a number in decimal without the C library, for the crash line.
char* appendText(char* at, const char* text, std::size_t most = kCrashLineSize)
{
    // Stops at a NUL or after `most` characters; the token is bounded by kLinkTokenSize.
    for (std::size_t i = 0; i < most && text[i] != '\0'; ++i) {
        *at++ = text[i];
    }
    return at;
}

char* appendDecimal(char* at, unsigned long value)
{
    // Digits are stored least significant first and copied back in reverse, so 205 is stored as 5,
    // 0, 2 and written as "205". The do-while writes "0" for zero, and 24 places hold any 64-bit
    // value.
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

}  // namespace

std::string takeLinkToken()
{
    // At most kLinkTokenSize+1 characters are read, so an over-long input comes back with 33 and
    // is refused. Only exactly 32 characters that bytesOfHex accepts are kept.
    std::string token = platformTakeStartInput(kLinkTokenSize + 1);
    std::string bytes;
    return token.size() == kLinkTokenSize && bytesOfHex(token, bytes) ? token : std::string();
}

std::string formatStepLine(const std::string& token, ProbeStep step, int index)
{
    return json{{"token", token}, {"step", probeStepName(step)}, {"index", index}}.dump() + "\n";
}

std::string formatAnswerLine(const std::string& token, const CheckRecord& record, int answer, int index)
{
    const json line = {{"token", token},
                       {"answer", kAnswerWords[answer]},
                       {"index", index},
                       {"value", answerValue(record, answer, index)}};
    return line.dump() + "\n";
}

std::string formatPixelLines(const std::string& token, std::int32_t channel, bool rgb24, const std::string& bytes)
{
    std::string lines;
    // 20000 bytes go out as three lines of 8192, 8192 and 3616 bytes; empty bytes give no line.
    for (std::size_t at = 0; at < bytes.size(); at += kPixelPieceBytes) {
        const json line = {{"token", token},
                           {"pixels", pixelsWord(rgb24)},
                           {"index", channel},
                           {"hex", hexOf(bytes.substr(at, kPixelPieceBytes))}};
        lines += line.dump() + "\n";
    }
    return lines;
}

std::string formatSampleLine(const std::string& token, const WatchSample& sample)
{
    const json line = {{"token", token}, {"answer", "sample"}, {"index", 0}, {"value", sampleToLink(sample)}};
    return line.dump() + "\n";
}

std::size_t formatCrashLine(const char* token, const PlatformChildEnd& how, char* line)
{
    char* at = appendText(line, "{\"token\":\"");
    at = appendText(at, token, kLinkTokenSize);
    at = appendText(at, how.kind == PlatformEndKind::Exception ? "\",\"crash\":\"exception\",\"code\":"
                                                               : "\",\"crash\":\"signal\",\"code\":");
    // Masked to 32 bits, so the code takes at most 10 digits. The longest line is then
    // 10+32+29+10+19 = 100 bytes, within kCrashLineSize.
    at = appendDecimal(at, how.code & 0xFFFFFFFFUL);
    at = appendText(at, how.otherThread ? ",\"thread\":\"other\"}\n" : "}\n");
    // The length counts the "\n"; no NUL is written.
    return static_cast<std::size_t>(at - line);
}
