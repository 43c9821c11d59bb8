// What the platform's Windows files share: windows.h as they all include it, the system's text
// for an error code, the name of a folder's lock (also for the tests' probe of that lock) and the
// console's event handler (also for the tests, which call it as the system would).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>

// The system's text for `error`, on one line without its end ("system error N" where the system
// has none).
void win32ErrorText(DWORD error, char* text, std::size_t textSize);

// The name of the named mutex that is `folder`'s lock. False when the folder's full path cannot be
// had.
bool folderMutexName(const char* folder, char (&name)[64]);

// The handler of console control events that platformOnInterrupt installs.
BOOL WINAPI consoleEventHandler(DWORD event);
