#!/bin/sh
# Usage: wine-run.sh WINE WINESERVER PROGRAM [ARGUMENTS...]
# Runs a Windows program under the given Wine with a prefix inside the build tree, so that tests
# never touch the user's own Wine setup. The build tree is the current directory's nearest folder
# holding a CMakeCache.txt, or IRCAPTURE_WINEPREFIX when set. The toolchain file finds WINE and
# WINESERVER and passes them through CMAKE_CROSSCOMPILING_EMULATOR.
if [ $# -lt 3 ]; then
  echo "usage: $0 WINE WINESERVER PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
wine=$1
wineserver=$2
shift 2
if [ -z "${IRCAPTURE_WINEPREFIX:-}" ]; then
  dir=$(pwd)
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  IRCAPTURE_WINEPREFIX="$dir/wineprefix"
fi
export WINEPREFIX="$IRCAPTURE_WINEPREFIX"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ -n "${IRCAPTURE_FSIZE_LIMIT:-}" ]; then
  # A test of failed writes: every file this process and its children write is limited, and the
  # write past the limit must fail (EFBIG) for the program to see and report. Natively the programs
  # ignore SIGXFSZ themselves and their tests leave it at its default; under Wine the signal goes to
  # Wine, which leaves it at its default too, and a Windows program has no way to ignore a signal of
  # the Linux host (on Windows a write past a quota or onto a full disk just fails): so it is ignored
  # here, which stands in for Windows' behaviour, not for the program's. The wineserver,
  # which saves the prefix's registry, must not be limited, or it dies and takes the test with it:
  # so the server of earlier tests, which may be just going away, is waited out, and a fresh one is
  # started outside the limit, to stay a few seconds after its last client. These tests run alone
  # (RUN_SERIAL), so no other test starts a server in between. Where the caller keeps a server
  # running for the whole suite (IRCAPTURE_WINESERVER_KEPT, scripts/test), that one is outside the
  # limit already.
  if [ -z "${IRCAPTURE_WINESERVER_KEPT:-}" ]; then
    "$wineserver" -w 2>/dev/null
    "$wineserver" -p5 2>/dev/null
  fi
  trap '' XFSZ
  exec prlimit --fsize="$IRCAPTURE_FSIZE_LIMIT" "$wine" "$@"
fi
exec "$wine" "$@"
