// The watch as JSON: a sample as the child sends it to the check (link.h), and the watch in the
// --json document.
#pragma once

#include "check/check_side/watch.h"

#include <nlohmann/json.hpp>

nlohmann::json sampleToLink(const WatchSample& sample);
// False, leaving `sample` as it was, for anything but what sampleToLink makes.
bool sampleFromLink(const nlohmann::json& value, WatchSample& sample);

// The document's "watch": null without one.
nlohmann::ordered_json watchToJson(const WatchState* watch);
