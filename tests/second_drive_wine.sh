#!/bin/sh
# Usage: second_drive_wine.sh PREFIX EMULATOR... PROGRAM [ARGUMENTS...]
# Runs a Windows test program under Wine with drive Y: mapped onto a new folder, as Wine maps drive
# letters: a link in the prefix's dosdevices folder. The program finds the letter and the folder in
# IRCAPTURE_SECOND_DRIVE and IRCAPTURE_SECOND_DRIVE_FOLDER. PREFIX is used unless
# IRCAPTURE_WINEPREFIX names another, as cmake/wine-run.sh does.
prefix=${IRCAPTURE_WINEPREFIX:-$1}
shift
link="$prefix/dosdevices/y:"
if [ -e "$link" ] || [ -L "$link" ]; then
  echo "$link is taken already" >&2
  exit 1
fi
mkdir -p "$prefix/dosdevices" || exit 1
folder=$(mktemp -d "${TMPDIR:-/tmp}/ircapture-second-drive.XXXXXX") || exit 1
ln -s "$folder" "$link" || exit 1
IRCAPTURE_SECOND_DRIVE=Y: IRCAPTURE_SECOND_DRIVE_FOLDER="Z:$folder" "$@"
status=$?
rm -f "$link"
rm -rf "$folder"
exit $status
