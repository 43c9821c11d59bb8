// The watch in the --json document (json.h).
#pragma once

#include "check/check_side/watch.h"

#include <nlohmann/json.hpp>

// The document's "watch": null without one.
nlohmann::ordered_json watchToJson(const WatchState* watch);
