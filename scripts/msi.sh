#!/usr/bin/env bash
# Builds the Windows installer from installer/TolvarSettings.wxs with wixl and
# tries it in a throwaway Wine prefix: msiexec /i (with the optional
# development files), the installed files, registry values and master file,
# the access list of the per-user folder map's key, a program that reads and
# writes settings through the installed DLL and receives the change, then
# msiexec /x, after which the registry and the folders must be as they were
# before, but for what the program wrote in the user's own folder.
#   xvfb-run -a scripts/msi.sh BUILD_DIR       a mingw-w64 build folder (build/win)
# The change arrives as a window message, so Wine needs a display from the
# start: the whole script runs under xvfb-run.
# The installer is left in BUILD_DIR as TolvarSettings-VERSION.msi.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
BUILD="$(cd "$1" && pwd)"
if [ -z "${DISPLAY:-}" ]; then
  echo "msi: no DISPLAY; run it as xvfb-run -a $0 $1" >&2
  exit 2
fi
VERSION="$(sed -n 's/^project(TolvarSettings VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
MSI="$BUILD/TolvarSettings-$VERSION.msi"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/tolvar-msi.XXXXXX")"
export WINEPREFIX="$WORK/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  if [ -d "$WINEPREFIX" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# wixl takes the files from below the folder it runs in.
STAGE="$WORK/stage"
mkdir -p "$STAGE/bin" "$STAGE/include" "$STAGE/lib"
cp "$BUILD/TolvarSettings.dll" "$BUILD/tolvar-settings.exe" "$STAGE/bin/"
cp "$ROOT"/include/*.h "$STAGE/include/"
cp "$BUILD/TolvarSettings.lib" "$ROOT/cmake/TolvarSettings.def" "$STAGE/lib/"
if [ ! -f "$BUILD/TolvarSettingsC.lib" ]; then
  echo "msi: $BUILD/TolvarSettingsC.lib is missing (llvm-dlltool makes it; scripts/setup.sh installs llvm)" >&2
  exit 1
fi
cp "$BUILD/TolvarSettingsC.lib" "$STAGE/lib/"
# Every header of include/ goes into the installer.
for h in "$ROOT"/include/*.h; do
  if ! grep -F "include/$(basename "$h")\"" "$ROOT/installer/TolvarSettings.wxs" >/dev/null; then
    echo "msi: installer/TolvarSettings.wxs does not install include/$(basename "$h")" >&2
    exit 1
  fi
done
(cd "$STAGE" && wixl -a x86 -D Version="$VERSION" -o "$MSI" "$ROOT/installer/TolvarSettings.wxs")
# What wixl cannot say (installer/msi-tables.sql tells why).
sql="$(grep -v -E '^[[:space:]]*(--|$)' "$ROOT/installer/msi-tables.sql")"
while IFS= read -r query; do
  msibuild "$MSI" -q "$query"
done <<<"$sql"
echo "msi: $(basename "$MSI") $(stat -c %s "$MSI") bytes"

# The tables of what it installs, as msiinfo reads them back.
mkdir -p "$WORK/tables"
(cd "$WORK/tables" && msidump -t "$MSI" >/dev/null)
for t in Feature Component Directory File Registry RemoveFile CustomAction InstallExecuteSequence; do
  echo "--- $t"
  tail -n +4 "$WORK/tables/$t.idt"
done >"$BUILD/msi-tables.txt"

echo "msi: a throwaway Wine prefix"
wineboot -i >/dev/null 2>&1
wineserver -w
# One server for the whole run: the access list set on a key lives in the
# server, and a server that exits between two programs would forget it.
wineserver -p

CLIENT="$WORK/msi_client.exe"
i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -Werror -I "$ROOT/include" -o "$CLIENT" \
  "$ROOT/tests/installer/msi_client.c" -L "$BUILD" -lTolvarSettings
BIN='C:\Program Files\Tolvar\Wireless\bin'
DRIVE="$WINEPREFIX/drive_c"
INSTALLED="$DRIVE/Program Files/Tolvar/Wireless"
if [ ! -d "$DRIVE/Program Files" ] || [ -d "$DRIVE/Program Files (x86)" ]; then
  # A 64-bit prefix keeps 32-bit programs in Program Files (x86).
  BIN='C:\Program Files (x86)\Tolvar\Wireless\bin'
  INSTALLED="$DRIVE/Program Files (x86)/Tolvar/Wireless"
fi

# The registry as text, and every file and folder of the prefix's drive but
# the Windows folder and the temporary ones (which msiexec and Wine use).
# Windows Installer keeps its own register of installations below
# Classes\Installer and CurrentVersion\Installer and leaves those keys behind,
# empty, after the first removal: their names are left out, any value in
# them still counts.
registry() {
  local text
  wine reg export 'HKLM\Software' "$WORK/hklm.reg" /y >/dev/null 2>&1
  text="$(iconv -f UTF-16LE -t UTF-8 "$WORK/hklm.reg" | tr -d '\r')"
  grep -v -E '^$|^\[HKEY_LOCAL_MACHINE\\Software\\(Classes|Microsoft\\Windows\\CurrentVersion)\\Installer(\\.*)?\]$' \
    <<<"$text" || true
}
files() {
  (cd "$DRIVE" && find . -path ./windows -prune -o -path './users/*/Temp' -prune -o -path './users/*/AppData/Local/Temp' -prune -o -print | sort)
}
wine_run() {
  local out
  out="$(wine "$@" 2>&1)" || {
    printf '%s\n' "${out//$'\r'/}"
    return 1
  }
  printf '%s\n' "${out//$'\r'/}"
}

files_before="$(files)"
reg_before="$(registry)"

echo "msi: msiexec /i (with the development files)"
if ! wine msiexec /i "$(winepath -w "$MSI")" /qn ADDLOCAL=ALL /l*v "$(winepath -w "$WORK/install.log")" \
  >/dev/null 2>&1; then
  echo "msi: msiexec /i failed; the end of its log:" >&2
  iconv -f UTF-16LE -t UTF-8 "$WORK/install.log" 2>/dev/null | tail -n 40 >&2 || tail -n 40 "$WORK/install.log" >&2
  exit 1
fi

fail() {
  echo "msi: $*" >&2
  exit 1
}
for f in bin/TolvarSettings.dll bin/tolvar-settings.exe bin/Settings.ini include/TolvarSettings.h \
  include/TolvarSettingsC.h lib/TolvarSettings.lib lib/TolvarSettings.def lib/TolvarSettingsC.lib; do
  [ -f "$INSTALLED/$f" ] || fail "$f is not installed"
done
for d in AutoImport "IT Admin"; do
  [ -d "$INSTALLED/$d" ] || fail "the folder $d is not made"
done
common="$DRIVE/ProgramData/Tolvar/Wireless/Settings"
[ -f "$common/ItSttngs.ini" ] || fail "the IT-policy file $common/ItSttngs.ini is not written"
paths="$(wine_run "$BIN\\tolvar-settings.exe" get BinDir)" || fail "the installed tool cannot read BinDir: $paths"
[ "$paths" = "$BIN" ] || fail "BinDir is \"$paths\", expected \"$BIN\""
installdir="$(wine_run "$BIN\\tolvar-settings.exe" get InstallDir)" || fail "InstallDir: $installdir"
[ "$installdir" = "${BIN%bin}" ] || fail "InstallDir is \"$installdir\", expected \"${BIN%bin}\""
verify="$(wine_run "$BIN\\tolvar-settings.exe" verify "$BIN\\Settings.ini")" ||
  fail "the master settings file fails its check: $verify"
echo "msi: installed; BinDir $paths, InstallDir $installdir; $verify"

# Every user may make keys below the map's key and read it; each user's own
# key is theirs alone; nothing else.
want='D:PAI(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;CCLCSWRPRC;;;BU)(A;CIIO;KA;;;CO)'
access="$(WINEPATH="$BIN" wine_run "$CLIENT" access)" || fail "the map key's access list cannot be read: $access"
[ "$access" = "$want" ] || fail "the map key's access list is \"$access\", expected \"$want\""
echo "msi: the map key's access list: $access"

use="$(WINEPATH="$BIN" wine_run "$CLIENT" use)" || fail "the program failed: $use"
echo "msi: $use"
entry="$(WINEPATH="$BIN" wine_run "$CLIENT" entry)" || fail "$entry"
echo "msi: $entry"
user_file="$(find "$DRIVE/users" -path '*/Tolvar/Wireless/Settings/Settings.ini' -print -quit)"
[ -n "$user_file" ] || fail "the program left no per-user settings file"

echo "msi: msiexec /x"
if ! wine msiexec /x "$(winepath -w "$MSI")" /qn /l*v "$(winepath -w "$WORK/remove.log")" >/dev/null 2>&1; then
  echo "msi: msiexec /x failed; the end of its log:" >&2
  iconv -f UTF-16LE -t UTF-8 "$WORK/remove.log" 2>/dev/null | tail -n 40 >&2 || true
  exit 1
fi

reg_after="$(registry)"
if [ "$reg_before" != "$reg_after" ]; then
  echo "msi: the registry differs after the removal:" >&2
  diff <(printf '%s\n' "$reg_before") <(printf '%s\n' "$reg_after") >&2 || true
  exit 1
fi
# What the user wrote in their own folder stays; nothing else is left.
files_after="$(files)"
extra="$(diff <(printf '%s\n' "$files_before") <(printf '%s\n' "$files_after") | sed -n 's/^[<>] //p' || true)"
own="$(grep -v -E '^\./users/[^/]+/AppData/Roaming(/Tolvar(/Wireless(/Settings(/Settings\.ini)?)?)?)?$' <<<"$extra" || true)"
if [ -n "$own" ]; then
  echo "msi: the folders differ after the removal, beyond the user's own settings folder:" >&2
  printf '%s\n' "$own" >&2
  exit 1
fi
[ -f "$user_file" ] || fail "the removal took the user's own settings file $user_file"
kept="$(grep -c -F 'HideTrayIcon=' "$user_file" || true)"
[ "$kept" -ge 1 ] || fail "the user's settings file lost its content"
echo "msi: removed; the registry and the folders are as before, the user's own settings file stays"
