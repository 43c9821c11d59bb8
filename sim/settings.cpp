/*
 * Turns the texts of the SIMCAM_* settings, as the lookup gives them, into one Settings value that
 * starts from each field's defaults. readSettings asks for each name in turn and hands its text to
 * a reader for that kind of setting: a single number, a 32-bit status, a word from a fixed list, a
 * comma list of channel or fault items, or the timed settings. Every number passes through
 * parseSettingNumber, which checks its size before the caller's range. A text that cannot be read
 * adds a line to settings.problems, and nothing from it is stored, so the other settings are still
 * read.
 */
#include "settings.h"

#include "common/number.h"

#include <cstdint>
#include <cstring>

namespace {

// Far beyond every setting's range.
constexpr unsigned long long kLargestMagnitude = 1ULL << 40U;

// Checks the number against low..high, then keeps only its low 32 bits as the SDK's bit pattern.
// For example, "0xFFFFFFFF" and "-1" both give the pattern 0xFFFFFFFF, which is -1 as an int32. On
// failure, value is left untouched.
bool parseInt32(const std::string& text, long long low, long long high, std::int32_t& value)
{
    long long parsed = 0;
    if (!parseSettingNumber(text, low, high, parsed)) {
        return false;
    }
    // Statuses may be given up to 0xFFFFFFFF: they are 32-bit patterns, as the SDK returns them.
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(parsed & 0xFFFFFFFFLL));
    return true;
}

// The loop runs while begin <= size, so a trailing comma or empty text still yields a last, empty
// item. That item is then dropped. For "a,,b", the items are "a", "" (dropped) and "b". An item of
// only spaces is also dropped, because find_first_not_of gives npos and the first erase empties
// it.
std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> items;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find(',', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string item = text.substr(begin, end - begin);
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
        if (!item.empty()) {
            items.push_back(item);
        }
        begin = end + 1;
    }
    return items;
}

// Splits "key=value" where key is a channel number kFirstChannel..kLastChannel.
bool parseChannelItem(const std::string& item, int& channel, std::string& value)
{
    // Fails when there is no '=' or when the key is outside kFirstChannel..kLastChannel. The value
    // may be empty; the caller's own parse rejects that.
    const std::size_t equals = item.find('=');
    long long parsed = 0;
    if (equals == std::string::npos ||
        !parseSettingNumber(item.substr(0, equals), kFirstChannel, kLastChannel, parsed)) {
        return false;
    }
    channel = static_cast<int>(parsed);
    value = item.substr(equals + 1);
    return true;
}

void readChannels(Settings& settings, const char* text)
{
    for (const std::string& item : splitList(text)) {
        int channel = 0;
        std::string size;
        std::int32_t width = 0;
        std::int32_t height = 0;
        bool ok = parseChannelItem(item, channel, size);
        // The size is split at the first 'x', so a hexadecimal width cannot be written: in
        // "0x40x30" the width is "0" and "40x30" fails. Zero or negative sizes are accepted here;
        // pixelsOf later gives them no pixels.
        const std::size_t cross = size.find('x');
        ok = ok && cross != std::string::npos && parseInt32(size.substr(0, cross), INT32_MIN, INT32_MAX, width) &&
             parseInt32(size.substr(cross + 1), INT32_MIN, INT32_MAX, height);
        if (!ok) {
            settings.problems.push_back("SIMCAM_CHANNELS item \"" + item + "\" is not CHANNEL=WIDTHxHEIGHT");
            continue;
        }
        // A later item for the same channel replaces an earlier one. The default "0=160x120"
        // applies only when SIMCAM_CHANNELS is unset; an empty value sets up no channel at all.
        settings.channels[channel].camera = true;
        settings.channels[channel].width = width;
        settings.channels[channel].height = height;
    }
}

void readStatuses(Settings& settings, const char* text)
{
    for (const std::string& item : splitList(text)) {
        int channel = 0;
        std::string status;
        std::int32_t value = 0;
        if (!parseChannelItem(item, channel, status) || !parseInt32(status, INT32_MIN, UINT32_MAX, value)) {
            settings.problems.push_back("SIMCAM_GRAY_RC item \"" + item + "\" is not CHANNEL=STATUS");
            continue;
        }
        settings.channels[channel].statusSet = true;
        settings.channels[channel].status = value;
    }
}

// Leaves value untouched when the setting is unset or unreadable. Each caller's range fits Number;
// for example, SIMCAM_HEADER_CHANGES is 0..1 because its field is a bool.
template <typename Number>
void readNumber(Settings& settings, SimLookup lookup, const char* name, long long low, long long high, Number& value)
{
    const char* text = lookup(name);
    long long parsed = 0;
    if (text == nullptr) {
        return;
    }
    if (!parseSettingNumber(text, low, high, parsed)) {
        settings.problems.push_back(std::string(name) + " \"" + text + "\" is not a number in range");
        return;
    }
    value = static_cast<Number>(parsed);
}

void readStatus(Settings& settings, SimLookup lookup, const char* name, std::int32_t& value)
{
    const char* text = lookup(name);
    if (text != nullptr && !parseInt32(text, INT32_MIN, UINT32_MAX, value)) {
        settings.problems.push_back(std::string(name) + " \"" + text + "\" is not a number in range");
    }
}

// Reads one of several words; `names` and `values` run in step. `expected` completes the problem
// "NAME "TEXT" is ..." when the text is none of them.
template <typename Value, std::size_t Count>
void readWord(Settings& settings, SimLookup lookup, const char* name, const char* const (&names)[Count],
              const Value (&values)[Count], const char* expected, Value& value)
{
    const char* text = lookup(name);
    if (text == nullptr) {
        return;
    }
    // The match is exact and case-sensitive, so "Ramp" is reported as a problem.
    for (std::size_t i = 0; i < Count; ++i) {
        if (std::strcmp(text, names[i]) == 0) {
            value = values[i];
            return;
        }
    }
    settings.problems.push_back(std::string(name) + " \"" + text + "\" is " + expected);
}

// The kinds as SIMCAM_FAULT's problem lines list them: "crash, ..., exit:STATUS, ... or print".
std::string faultKindList()
{
    std::string list;
    // Starts at 1 to skip None's empty name. ", " is put between kinds and " or " before the last,
    // which gives "crash, overflow, abort, exit:STATUS, ... flood or print".
    for (int kind = 1; kind < kFaultKinds; ++kind) {
        list += kind == 1 ? "" : kind + 1 == kFaultKinds ? " or " : ", ";
        list += kFaultKindNames[kind];
        list += kind == static_cast<int>(FaultKind::Exit) ? ":STATUS" : "";
    }
    return list;
}

// "POINT=KIND", comma-separated: KIND is one of kFaultKindNames, Exit written exit:STATUS (0..255).
void readFaults(Settings& settings, const char* text)
{
    for (const std::string& item : splitList(text)) {
        const std::size_t equals = item.find('=');
        const std::string point = item.substr(0, equals);
        const std::string what = equals == std::string::npos ? std::string() : item.substr(equals + 1);
        int index = -1;
        // Point names are distinct, so at most one matches. An unknown point leaves index at -1,
        // which is reported below.
        for (int i = 0; i < kFaultPoints; ++i) {
            if (point == kFaultPointNames[i]) {
                index = i;
            }
        }
        Fault fault;
        long long status = 0;
        // Exit is recognised only with a status in 0..255. A bare "exit" or "exit:300" leaves the
        // kind at None, and the item becomes a problem.
        if (what.rfind("exit:", 0) == 0 && parseSettingNumber(what.substr(5), 0, 255, status)) {
            fault.kind = FaultKind::Exit;
            fault.status = static_cast<int>(status);
        }
        // Exit is skipped here because its name, "exit", is never accepted without a status.
        for (int kind = 1; kind < kFaultKinds; ++kind) {
            if (kind != static_cast<int>(FaultKind::Exit) && what == kFaultKindNames[kind]) {
                fault.kind = static_cast<FaultKind>(kind);
            }
        }
        if (index < 0 || fault.kind == FaultKind::None) {
            settings.problems.push_back("SIMCAM_FAULT item \"" + item + "\" is not POINT=" + faultKindList());
        } else if (!faultKindAvailable(fault.kind)) {
            settings.problems.push_back("SIMCAM_FAULT item \"" + item + "\" names a fault not on Windows");
        } else {
            // A later item for the same point replaces an earlier one.
            settings.faults[index] = fault;
        }
    }
}

void readPicture(Settings& settings, const char* text)
{
    const std::string picture = text;
    long long level = 0;
    if (picture == "live" || picture == "frozen") {
        settings.picture = picture == "live" ? Picture::Live : Picture::Frozen;
    } else if (picture == "blank" || picture == "saturated") {
        settings.picture = Picture::Flat;
        settings.pictureLevel = picture == "blank" ? 0 : 255;
    } else if (picture.rfind("flat=", 0) == 0 && parseSettingNumber(picture.substr(5), 0, 255, level)) {
        settings.picture = Picture::Flat;
        settings.pictureLevel = static_cast<std::uint8_t>(level);
    } else {
        settings.problems.push_back("SIMCAM_PICTURE \"" + picture +
                                    "\" is not live, frozen, blank, saturated or flat=LEVEL (0..255)");
    }
}

// The timed settings, in whole seconds after Start (timeline.h); the first frame's in milliseconds.
void readTimeline(Settings& settings, SimLookup lookup)
{
    // Seven days, the longest time any of these settings takes.
    constexpr long long kMostSeconds = 7LL * 24 * 3600;
    Timeline& timeline = settings.timeline;
    long long seconds = -1;
    readNumber(settings, lookup, "SIMCAM_FREEZE_AFTER", 0, kMostSeconds, seconds);
    // -1 means "never". It is what remains when the setting is unset or unreadable. For example,
    // SIMCAM_FREEZE_AFTER=90 gives 90000 ms.
    timeline.freezeAtMs = seconds < 0 ? -1 : seconds * 1000;
    // This reset is needed because the freeze reading above may have left its seconds in this
    // variable.
    seconds = -1;
    readNumber(settings, lookup, "SIMCAM_CRASH_AFTER", 0, kMostSeconds, seconds);
    timeline.crashAtMs = seconds < 0 ? -1 : seconds * 1000;
    readNumber(settings, lookup, "SIMCAM_LEAK_MB", 0, 1000, timeline.leakMbPerSecond);
    readNumber(settings, lookup, "SIMCAM_FIRST_FRAME_AFTER", 0, kMostSeconds * 1000, timeline.firstFrameAtMs);
    if (const char* text = lookup("SIMCAM_DROPOUT")) {
        const std::string dropout = text;
        const std::size_t colon = dropout.find(':');
        long long at = 0;
        long long length = 0;
        // AT may be 0, but the length must be at least 1 second. For example, "30:5" gives a
        // dropout from 30000 ms that lasts 5000 ms.
        if (colon == std::string::npos || !parseSettingNumber(dropout.substr(0, colon), 0, kMostSeconds, at) ||
            !parseSettingNumber(dropout.substr(colon + 1), 1, kMostSeconds, length)) {
            settings.problems.push_back("SIMCAM_DROPOUT \"" + dropout + "\" is not AT:SECONDS");
        } else {
            timeline.dropoutAtMs = at * 1000;
            timeline.dropoutForMs = length * 1000;
        }
    }
    if (const char* text = lookup("SIMCAM_WARMUP")) {
        const std::string warmUp = text;
        const std::size_t first = warmUp.find(':');
        // The second colon is searched for only after the first one. Unlike the other timed
        // settings, AT here is already in milliseconds: "64:4:1500" gives 64 MB on 4 threads at
        // 1500 ms.
        const std::size_t second = first == std::string::npos ? first : warmUp.find(':', first + 1);
        long long megabytes = 0;
        long long threads = 0;
        long long at = 0;
        if (second == std::string::npos || !parseSettingNumber(warmUp.substr(0, first), 0, 1000, megabytes) ||
            !parseSettingNumber(warmUp.substr(first + 1, second - first - 1), 0, 64, threads) ||
            !parseSettingNumber(warmUp.substr(second + 1), 0, kMostSeconds * 1000, at)) {
            settings.problems.push_back("SIMCAM_WARMUP \"" + warmUp + "\" is not MB:THREADS:AT");
        } else {
            timeline.warmUpMb = static_cast<int>(megabytes);
            timeline.warmUpThreads = static_cast<int>(threads);
            timeline.warmUpAtMs = at;
        }
    }
}

}  // namespace

// The sign and the "0x" prefix are removed before parseNumber reads the magnitude. That magnitude
// is capped at 2^40, so negating it can never overflow a long long, and INT32_MIN (2^31) still
// fits. For example, "-0x10" gives -16, which is then checked against low..high.
bool parseSettingNumber(const std::string& text, long long low, long long high, long long& value)
{
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits[0] == '-';
    digits.remove_prefix(negative ? 1U : 0U);
    int base = 10;
    if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    unsigned long long magnitude = 0;
    if (!parseNumber(digits, 0ULL, kLargestMagnitude, magnitude, base)) {
        return false;
    }
    const long long signedValue = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    if (signedValue < low || signedValue > high) {
        return false;
    }
    value = signedValue;
    return true;
}

// Each name is looked up once. Problems are listed in the order the settings are read. Statuses,
// frame rate, scene, delegate mode and the other fields keep their Settings defaults when they are
// unset.
Settings readSettings(SimLookup lookup)
{
    Settings settings;
    const char* channels = lookup("SIMCAM_CHANNELS");
    readChannels(settings, channels != nullptr ? channels : "0=160x120");
    if (const char* statuses = lookup("SIMCAM_GRAY_RC")) {
        readStatuses(settings, statuses);
    }
    // Statuses are 32-bit; hexadecimal such as 0x1FF is welcome.
    readStatus(settings, lookup, "SIMCAM_START_RC", settings.startStatus);
    readStatus(settings, lookup, "SIMCAM_RGB24_RC", settings.rgbStatus);
    readNumber(settings, lookup, "SIMCAM_FPS", 1, 1000, settings.framesPerSecond);
    readNumber(settings, lookup, "SIMCAM_DELEGATE_THREADS", 0, 64, settings.loadThreads);
    readNumber(settings, lookup, "SIMCAM_RGB24_OVERRUN", 0, 4096, settings.rgbOverrun);
    readNumber(settings, lookup, "SIMCAM_HEADER_CHANGES", 0, 1, settings.headerChanges);

    const char* const sceneNames[] = {"thermal", "ramp"};
    const SimScene scenes[] = {SimScene::Thermal, SimScene::Ramp};
    readWord(settings, lookup, "SIMCAM_SCENE", sceneNames, scenes, "neither thermal nor ramp", settings.scene);
    const char* const modeNames[] = {"normal", "never", "after-stop"};
    const DelegateMode modes[] = {DelegateMode::Normal, DelegateMode::Never, DelegateMode::AfterStop};
    readWord(settings, lookup, "SIMCAM_DELEGATE", modeNames, modes, "not normal, never or after-stop",
             settings.delegateMode);

    if (const char* picture = lookup("SIMCAM_PICTURE")) {
        readPicture(settings, picture);
    }
    if (const char* faults = lookup("SIMCAM_FAULT")) {
        readFaults(settings, faults);
    }
    if (const char* folder = lookup("SIMCAM_CHDIR")) {
        settings.startFolder = folder;
    }
    readTimeline(settings, lookup);
    if (const char* log = lookup("SIMCAM_LOG")) {
        settings.logPath = log;
    }
    return settings;
}
