// The frame a channel of the simulated camera hands out: a 32-byte header in front of the pixels,
// kept until the same channel is asked again.
#pragma once

#include "settings.h"

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr std::size_t kHeaderBytes = 32;

// What one channel last handed out: the header and pixels of one frame. It stays where it is until
// the same channel is asked again, so a caller may read it after later calls on other channels.
struct ChannelOutput {
    std::vector<std::uint8_t> memory;
    bool valid = false;
    std::uint32_t frame = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The pixels of a frame of that size, or 0 for a size the simulator does not hold.
std::int32_t pixelsOf(std::int32_t width, std::int32_t height);
void storeLittleEndian32(std::uint8_t* bytes, std::uint32_t value);

// Fills the channel's output with the camera's frame `now`. The header, 32 bytes in front of the
// pixels: "SIMC", frame number, bytes per pixel, width, height (at -20 and -16 from the first
// pixel), then the scene's coolest and hottest possible levels and a reserved word.
void fillOutput(ChannelOutput& output, const ChannelSetting& channel, const Settings& settings, std::uint32_t now);
