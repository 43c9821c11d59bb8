/*
 * Turns the record's parts into JSON objects and reads them back strictly. Each reader fills a
 * copy and writes it over its target only once every member has passed, so a failed read leaves
 * the struct as it was. Byte strings travel as lower-case hex. Each answer's plain numbers and
 * flags come from kAnswerFields, whose put and take templates are made per member, so answerFields
 * and takeAnswerFields walk one table. Member counts are checked exactly, so an extra key fails a
 * read just as a missing one does.
 */
#include "record_json.h"

using nlohmann::json;

// Each byte becomes two digits, high nibble first: the byte 0xA7 gives "a7", and an empty string
// gives an empty string.
std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex(bytes.size() * 2, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        hex[2 * i] = digits[byte >> 4U];
        hex[2 * i + 1] = digits[byte & 0xFU];
    }
    return hex;
}

namespace {

// Only '0'-'9' and lower-case 'a'-'f' count, matching hexOf's output; 'A' gives -1, so upper-case
// hex is refused.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// One plain number or flag of the record that an answer carries, under its key: how it is written
// and how it is read, within its type's range or up to `High`.
struct AnswerField {
    int answer;
    const char* key;
    void (*write)(json& value, const char* key, const CheckRecord& record);
    bool (*read)(const json& value, const char* key, CheckRecord& record);
};

// Writes through a pointer to member, so one template serves every field of the table whatever its
// type.
template <auto Member> void put(json& value, const char* key, const CheckRecord& record)
{
    value[key] = record.*Member;
}

// A bool member must be a JSON boolean; any other member goes through readNumber, capped at High,
// or at its type's maximum when High is 0 (startStatus at kStartStatusMask, delegateThreads at
// 1000000).
template <auto Member, auto High = 0> bool take(const json& value, const char* key, CheckRecord& record)
{
    using Type = std::remove_reference_t<decltype(record.*Member)>;
    if constexpr (std::is_same_v<Type, bool>) {
        const auto found = value.find(key);
        if (found == value.end() || !found->is_boolean()) {
            return false;
        }
        record.*Member = found->template get<bool>();
        return true;
    } else {
        return readNumber(value, key, record.*Member,
                          High == 0 ? std::numeric_limits<Type>::max() : static_cast<Type>(High));
    }
}

template <auto Member, auto High = 0> constexpr AnswerField field(int answer, const char* key)
{
    return {answer, key, put<Member>, take<Member, High>};
}

// Several entries may share an answer (kAnswerStart has two), and a key may repeat across answers
// ("milliseconds"), since each answer is its own object.
constexpr AnswerField kAnswerFields[] = {
    field<&CheckRecord::startStatus, kStartStatusMask>(kAnswerStart, "status"),
    field<&CheckRecord::callsInStart>(kAnswerStart, "callsInStart"),
    field<&CheckRecord::delegateCalls>(kAnswerDelegate, "calls"),
    field<&CheckRecord::delegateThreads, 1000000U>(kAnswerDelegate, "threads"),
    field<&CheckRecord::delegateMs>(kAnswerDelegate, "milliseconds"),
    field<&CheckRecord::againAsked>(kAnswerAgain, "asked"),
    field<&CheckRecord::againSame>(kAnswerAgain, "same"),
    field<&CheckRecord::framesBetween>(kAnswerAgain, "framesBetween"),
    field<&CheckRecord::lateChannel, kLastChannel>(kAnswerLate, "channel"),
    field<&CheckRecord::lateMs>(kAnswerLate, "milliseconds"),
    field<&CheckRecord::lateEndMs>(kAnswerLate, "endMs"),
    field<&CheckRecord::lateCalls>(kAnswerLate, "calls"),
    field<&CheckRecord::watchedMs>(kAnswerWatch, "milliseconds"),
    field<&CheckRecord::callsAfterStop>(kAnswerStop, "callsAfterStop"),
};

// Whether `object` is an object with exactly `count` members: none but those read.
bool hasMembers(const json& object, std::size_t count)
{
    // Every wanted key is read on its own, so an equal count means there is no key beyond them.
    return object.is_object() && object.size() == count;
}

// `object[key]`, or null where it has none (a const json's operator[] may not be asked for a key it lacks).
const json& member(const json& object, const char* key)
{
    // The caller can hand this null straight to bytesOfHex or fromJson, which refuse it, so a
    // missing key fails like a wrong one.
    static const json none;
    const auto found = object.find(key);
    return found == object.end() ? none : *found;
}

}  // namespace

bool bytesOfHex(const json& hex, std::string& bytes)
{
    if (!hex.is_string()) {
        return false;
    }
    const std::string& text = hex.get_ref<const std::string&>();
    if (text.size() % 2 != 0) {
        return false;
    }
    // Decoded into a buffer of its own; `bytes` is set only after every pair has passed. For
    // example, "0a" gives the single byte 10.
    std::string read(text.size() / 2, '\0');
    for (std::size_t i = 0; i < read.size(); ++i) {
        const int high = hexDigit(text[2 * i]);
        const int low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        read[i] = static_cast<char>(high * 16 + low);
    }
    bytes = read;
    return true;
}

bool readFlag(const json& object, const char* key, bool& value)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_boolean()) {
        return false;
    }
    value = found->get<bool>();
    return true;
}

void to_json(json& out, const LoadRecord& load)
{
    out = {{"loaded", load.loaded}, {"path", hexOf(load.path)}, {"code", load.code}, {"text", hexOf(load.text)}};
}

bool fromJson(const json& in, LoadRecord& load)
{
    // The copy keeps `answered`, which the JSON does not carry. The code is capped at 0xFFFFFFFF,
    // even where unsigned long is wider.
    LoadRecord read = load;
    if (!hasMembers(in, 4) || !readFlag(in, "loaded", read.loaded) || !bytesOfHex(member(in, "path"), read.path) ||
        !readNumber(in, "code", read.code, 0xFFFFFFFFUL) || !bytesOfHex(member(in, "text"), read.text)) {
        return false;
    }
    load = read;
    return true;
}

void to_json(json& out, const GrayAnswer& gray)
{
    out = {{"status", gray.status}, {"hasPointer", gray.hasPointer}, {"width", gray.width}, {"height", gray.height}};
}

bool fromJson(const json& in, GrayAnswer& gray)
{
    GrayAnswer read;
    if (!hasMembers(in, 4) || !readNumber(in, "status", read.status) || !readFlag(in, "hasPointer", read.hasPointer) ||
        !readNumber(in, "width", read.width) || !readNumber(in, "height", read.height)) {
        return false;
    }
    gray = read;
    return true;
}

void to_json(json& out, const ChannelRecord& channel)
{
    // "rgb24" is always present, as null until answered, so the object has five members either
    // way.
    out = {{"gray", channel.gray},
           {"pointer", channel.pointer},
           {"low", channel.valueLow},
           {"high", channel.valueHigh},
           {"rgb24", nullptr}};
    if (channel.rgb24Answered) {
        out["rgb24"] = {{"noMemory", channel.rgb24NoMemory},
                        {"status", channel.rgb24Status},
                        {"past", channel.rgb24Past},
                        {"widthAfter", channel.widthAfter},
                        {"heightAfter", channel.heightAfter}};
    }
}

bool fromJson(const json& in, ChannelRecord& channel)
{
    // Copied so that grayAnswered, not in the JSON, keeps its value.
    ChannelRecord read = channel;
    if (!hasMembers(in, 5) || !fromJson(member(in, "gray"), read.gray) || !readNumber(in, "pointer", read.pointer) ||
        !readNumber(in, "low", read.valueLow) || !readNumber(in, "high", read.valueHigh)) {
        return false;
    }
    const nlohmann::json& rgb24 = member(in, "rgb24");
    // Whether RGB24 was answered comes only from "rgb24" being non-null.
    read.rgb24Answered = !rgb24.is_null();
    if (read.rgb24Answered &&
        (!hasMembers(rgb24, 5) || !readFlag(rgb24, "noMemory", read.rgb24NoMemory) ||
         !readNumber(rgb24, "status", read.rgb24Status) ||
         !readNumber(rgb24, "past", read.rgb24Past, static_cast<std::uint32_t>(kCheckGuardBytes)) ||
         !readNumber(rgb24, "widthAfter", read.widthAfter) || !readNumber(rgb24, "heightAfter", read.heightAfter))) {
        return false;
    }
    channel = read;
    return true;
}

// An answer with no table entries, such as kAnswerLoad, gives an empty object.
json answerFields(const CheckRecord& record, int answer)
{
    json value = json::object();
    for (const AnswerField& field : kAnswerFields) {
        if (field.answer == answer) {
            field.write(value, field.key, record);
        }
    }
    return value;
}

// The count starts at the caller's own members, and each table field of the answer adds one. For
// example, kAnswerDelegate with others 2 has three table fields, so the object must hold exactly 5
// members. Fields go into `record` one by one as they are read, so on false the earlier ones may
// already be set.
bool takeAnswerFields(const json& value, int answer, std::size_t others, CheckRecord& record)
{
    std::size_t count = others;
    for (const AnswerField& field : kAnswerFields) {
        if (field.answer == answer) {
            if (!value.is_object() || !field.read(value, field.key, record)) {
                return false;
            }
            ++count;
        }
    }
    return hasMembers(value, count);
}
