#include "output.h"

#include "scene.h"
#include "timeline.h"

#include <cstring>

namespace {

// The simulator makes pixels only for sizes it can hold; other sizes get a header alone, which is
// all a caller that checks the size reads.
constexpr std::int64_t kMaxPixels = 4096LL * 4096LL;

// The scene's frame that a frozen picture shows for ever: the camera's first.
constexpr std::uint32_t kFrozenFrame = 1;

}  // namespace

std::int32_t pixelsOf(std::int32_t width, std::int32_t height)
{
    if (width < 1 || height < 1 || static_cast<std::int64_t>(width) * height > kMaxPixels) {
        return 0;
    }
    return width * height;
}

void storeLittleEndian32(std::uint8_t* bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8U * static_cast<unsigned>(i)));
    }
}

void fillOutput(ChannelOutput& output, const ChannelSetting& channel, const Settings& settings, std::uint32_t now)
{
    const std::int32_t pixels = pixelsOf(channel.width, channel.height);
    // A live picture changes at every query, as a real camera's noise does: a query before the
    // camera's next frame is handed the next frame all the same.
    const bool seen = output.valid && settings.picture == Picture::Live && now <= output.frame;
    output.frame = seen ? output.frame + 1U : now;
    output.memory.assign(kHeaderBytes + static_cast<std::size_t>(pixels), 0);
    output.width = channel.width;
    output.height = channel.height;
    output.valid = true;
    std::uint8_t* header = output.memory.data();
    const std::uint8_t magic[4] = {'S', 'I', 'M', 'C'};
    std::memcpy(header, magic, sizeof magic);
    storeLittleEndian32(header + 4, output.frame);
    storeLittleEndian32(header + 8, 1U);
    storeLittleEndian32(header + 12, static_cast<std::uint32_t>(channel.width));
    storeLittleEndian32(header + 16, static_cast<std::uint32_t>(channel.height));
    storeLittleEndian32(header + 20, 0U);
    storeLittleEndian32(header + 24, 255U);
    if (pixels == 0) {
        return;
    }
    std::uint8_t* gray = header + kHeaderBytes;
    if (settings.picture == Picture::Flat) {
        std::memset(gray, settings.pictureLevel, static_cast<std::size_t>(pixels));
    } else {
        std::uint32_t shown = settings.picture == Picture::Frozen ? kFrozenFrame : output.frame;
        timelineFrozen(settings.timeline, timelineMs(), settings.framesPerSecond, shown);
        renderGray(settings.scene, shown, channel.width, channel.height, gray);
    }
}
