// SimCamera.dll: the engine (camera.cpp and its parts, built as a static library) behind the entry
// points that the two stand-in SDK libraries forward to.
#include "sim_camera.h"

#include "camera.h"

void simNoteLoad(const char* library)
{
    cameraNoteLoad(library);
}

int simStart()
{
    return cameraStart();
}

int simStop()
{
    return cameraStop();
}

int simSetDelegate(SimDelegate delegate)
{
    return cameraSetDelegate(delegate);
}

std::int32_t simGetGray(std::int32_t channel, std::int32_t* scratch, std::uint8_t** gray)
{
    return cameraGetGray(channel, scratch, gray);
}

std::int32_t simGetRgb24(std::int32_t channel, std::uint8_t* buffer, std::int32_t size, std::int32_t mode)
{
    return cameraGetRgb24(channel, buffer, size, mode);
}
