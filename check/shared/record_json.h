// The record's parts as JSON, as the lines between ircapture-check and its child carry them. One
// to_json for each struct, and a fromJson that never throws: it gives false, and leaves the struct as
// it was, for anything but what to_json makes (a field missing, one too many, of another type or out
// of range). The plain numbers and flags an answer carries are one table (record_json.cpp,
// kAnswerFields), which both ends read: a new one is a line there.
#pragma once

#include "check/shared/record.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

// Bytes in lower-case hexadecimal, so that a path or a text in any encoding arrives exactly (a JSON
// string must be UTF-8).
std::string hexOf(const std::string& bytes);
bool bytesOfHex(const nlohmann::json& hex, std::string& bytes);

// The whole number `object[key]`, if it is one within the type's range and at most `high`.
template <typename Number>
bool readNumber(const nlohmann::json& object, const char* key, Number& value,
                Number high = std::numeric_limits<Number>::max())
{
    const auto found = object.find(key);
    if (found == object.end()) {
        return false;
    }
    if (found->is_number_unsigned()) {
        const auto read = found->template get<std::uint64_t>();
        if (read > static_cast<std::uint64_t>(high)) {
            return false;
        }
        value = static_cast<Number>(read);
        return true;
    }
    if constexpr (std::is_signed<Number>::value) {
        // A negative number: the parser keeps non-negative ones as unsigned.
        if (found->is_number_integer()) {
            const auto read = found->template get<std::int64_t>();
            if (read < static_cast<std::int64_t>(std::numeric_limits<Number>::min())) {
                return false;
            }
            value = static_cast<Number>(read);
            return true;
        }
    }
    return false;
}
bool readFlag(const nlohmann::json& object, const char* key, bool& value);

void to_json(nlohmann::json& out, const LoadRecord& load);
bool fromJson(const nlohmann::json& in, LoadRecord& load);
void to_json(nlohmann::json& out, const GrayAnswer& gray);
bool fromJson(const nlohmann::json& in, GrayAnswer& gray);
// A channel's gray answer, and its RGB24 answer once it has one ("rgb24" null before).
void to_json(nlohmann::json& out, const ChannelRecord& channel);
bool fromJson(const nlohmann::json& in, ChannelRecord& channel);

// The plain numbers and flags that `answer` carries, from the table, as one object.
nlohmann::json answerFields(const CheckRecord& record, int answer);
// Reads them into `record`: false unless `value` holds each of them, within its range, and
// `others` more members (read apart by the caller).
bool takeAnswerFields(const nlohmann::json& value, int answer, std::size_t others, CheckRecord& record);
