#!/bin/sh
# Runs a Windows program under Wine in the test run's throwaway prefix.
# WINEPREFIX comes from the caller (scripts/test.sh); without one, a prefix in
# the build folder is used so nothing touches the user's own.
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX="$(pwd)/wineprefix"
fi
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
