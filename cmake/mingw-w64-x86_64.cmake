# Cross-compiles for 64-bit Windows with MinGW-w64 (posix threads where the system has both kinds),
# and runs the results under Wine. Everything is linked statically against the compiler's runtime,
# so each .exe and .dll imports only system DLLs: ircapture.exe must start before it has set the SDK
# folder, and the MinGW runtime DLLs would be missing on a user's machine.
#
# The compilers are found by their target prefix, x86_64-w64-mingw32 unless IRCAPTURE_MINGW_PREFIX
# (a cache variable, or the environment variable of that name) says otherwise; CMAKE_CXX_COMPILER and
# CMAKE_C_COMPILER given on the command line win over both. Wine is found on PATH or in the folder
# where Debian keeps it; IRCAPTURE_WINE and IRCAPTURE_WINESERVER name other ones.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

if(NOT IRCAPTURE_MINGW_PREFIX)
  if(DEFINED ENV{IRCAPTURE_MINGW_PREFIX})
    set(IRCAPTURE_MINGW_PREFIX "$ENV{IRCAPTURE_MINGW_PREFIX}")
  else()
    set(IRCAPTURE_MINGW_PREFIX x86_64-w64-mingw32)
  endif()
endif()
set(IRCAPTURE_MINGW_PREFIX "${IRCAPTURE_MINGW_PREFIX}" CACHE STRING "Target prefix of the MinGW-w64 tools")

# The simulator needs std::thread, which Debian's MinGW has only in its "-posix" flavour.
if(NOT CMAKE_CXX_COMPILER)
  find_program(IRCAPTURE_MINGW_CXX NAMES ${IRCAPTURE_MINGW_PREFIX}-g++-posix ${IRCAPTURE_MINGW_PREFIX}-g++)
  if(NOT IRCAPTURE_MINGW_CXX)
    message(FATAL_ERROR "no ${IRCAPTURE_MINGW_PREFIX}-g++ found: install MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix) "
                        "or set IRCAPTURE_MINGW_PREFIX")
  endif()
  set(CMAKE_CXX_COMPILER ${IRCAPTURE_MINGW_CXX})
endif()
if(NOT CMAKE_C_COMPILER)
  find_program(IRCAPTURE_MINGW_CC NAMES ${IRCAPTURE_MINGW_PREFIX}-gcc-posix ${IRCAPTURE_MINGW_PREFIX}-gcc)
  if(IRCAPTURE_MINGW_CC)
    set(CMAKE_C_COMPILER ${IRCAPTURE_MINGW_CC})
  endif()
endif()
if(NOT CMAKE_RC_COMPILER)
  find_program(IRCAPTURE_MINGW_RC NAMES ${IRCAPTURE_MINGW_PREFIX}-windres)
  if(IRCAPTURE_MINGW_RC)
    set(CMAKE_RC_COMPILER ${IRCAPTURE_MINGW_RC})
  endif()
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${IRCAPTURE_MINGW_PREFIX} /usr/local/${IRCAPTURE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Tests run through a wrapper that gives Wine a prefix of its own inside the build tree; it is told
# which Wine to use. Debian keeps the 64-bit loader and server in /usr/lib/wine, off PATH; names are
# tried in order, each on PATH and there, so the 64-bit ones win wherever they are.
find_program(IRCAPTURE_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine /opt/wine-stable/bin
             DOC "Wine loader that runs the Windows tests")
find_program(IRCAPTURE_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine /usr/lib64/wine
             /opt/wine-stable/bin DOC "Wine server of that loader")
if(IRCAPTURE_WINE AND IRCAPTURE_WINESERVER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${IRCAPTURE_WINE} ${IRCAPTURE_WINESERVER})
elseif(NOT IRCAPTURE_WINE_WARNED)
  set(IRCAPTURE_WINE_WARNED ON CACHE INTERNAL "")
  message(WARNING "Wine not found: the Windows programs build, but their tests cannot run here")
endif()
