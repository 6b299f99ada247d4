#!/bin/sh
# Makes the Wine prefix once, before the first test program runs in it.
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX="$(pwd)/wineprefix"
fi
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w
test -f "$WINEPREFIX/system.reg"
