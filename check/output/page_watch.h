// The support page's "Watch" section (page.cpp): the watch's end and summary, and two strips over
// its time, frames a second and memory, as inline SVG with the gaps and frozen stretches marked.
#pragma once

#include <string>

struct WatchState;

// `rows`: the watch's lines as rows of the page's tables.
std::string watchSection(const WatchState& watch, const std::string& rows);
