#include "platform/win32.h"

#include <cstdio>

void win32ErrorText(DWORD error, char* text, std::size_t textSize)
{
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        text, static_cast<DWORD>(textSize), nullptr);
    if (length == 0) {
        std::snprintf(text, textSize, "system error %lu", static_cast<unsigned long>(error));
        return;
    }
    // The system's text ends in ".\r\n" (some in ". \r\n"); the caller ends the line itself.
    for (DWORD end = length; end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ');
         --end) {
        text[end - 1] = '\0';
    }
}
