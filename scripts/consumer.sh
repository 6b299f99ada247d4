#!/usr/bin/env bash
# Installs a build of TolvarSettings into a temporary prefix and builds the
# example consumer against it twice, once through find_package and once
# through pkg-config, and the C example through find_package(... 1.0 EXACT);
# for Windows also the C example linked by mingw-w64's gcc as the README
# shows (the import library, and the DLL itself). Then runs them all on a
# throwaway installation.
#   scripts/consumer.sh BUILD_DIR          native build
#   scripts/consumer.sh BUILD_DIR --win    mingw-w64 build, run under Wine
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"

if [ $# -lt 1 ] || [ $# -gt 2 ] || { [ $# -eq 2 ] && [ "$2" != "--win" ]; }; then
  echo "usage: $0 BUILD_DIR [--win]" >&2
  exit 2
fi
BUILD="$(cd "$1" && pwd)"
WIN=0
[ "${2:-}" = "--win" ] && WIN=1

WORK="$(mktemp -d "${TMPDIR:-/tmp}/tolvar-consumer.XXXXXX")"
cleanup() {
  if [ "$WIN" = 1 ] && [ -d "$WORK/wineprefix" ]; then
    WINEPREFIX="$WORK/wineprefix" wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX="$WORK/wineprefix" wineserver -w >/dev/null 2>&1 || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

PREFIX="$WORK/prefix"
echo "consumer: installing $BUILD into $PREFIX"
cmake --install "$BUILD" --prefix "$PREFIX" >"$WORK/install.log"

# Expects the consumer to print the flag of a fresh installation.
check_output() {
  local name="$1" output="$2"
  output="${output//$'\r'/}"
  if [ "$output" != "HideTrayIcon = 0" ]; then
    echo "consumer: $name printed \"$output\", expected \"HideTrayIcon = 0\"" >&2
    return 1
  fi
  echo "consumer: $name: $output"
}

if [ "$WIN" = 0 ]; then
  echo "consumer: building through find_package"
  cmake -S "$ROOT/examples/consumer" -B "$WORK/cmake-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$PREFIX" >"$WORK/configure.log"
  cmake --build "$WORK/cmake-build" >"$WORK/build.log"

  echo "consumer: building the C example through find_package(TolvarSettings 1.0 EXACT)"
  cmake -S "$ROOT/examples/c-consumer" -B "$WORK/c-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$PREFIX" >"$WORK/c-configure.log"
  cmake --build "$WORK/c-build" >"$WORK/c-build.log"

  echo "consumer: building through pkg-config"
  libdir="$(PKG_CONFIG_PATH="$PREFIX/lib/pkgconfig" pkg-config --variable=libdir TolvarSettings)"
  # shellcheck disable=SC2046
  g++ -std=c++17 -o "$WORK/pc-consumer" "$ROOT/examples/consumer/main.cpp" \
    $(PKG_CONFIG_PATH="$PREFIX/lib/pkgconfig" pkg-config --cflags --libs TolvarSettings) -Wl,-rpath,"$libdir"

  # A sandbox machine and user, and no session bus, so nothing leaves $WORK.
  export TOLVAR_ROOT="$WORK/sandbox/machine" HOME="$WORK/sandbox/home"
  export XDG_CONFIG_HOME="$HOME/.config" DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus"
  mkdir -p "$TOLVAR_ROOT" "$HOME"
  "$PREFIX/bin/tolvar-settings" install --bin-dir "$WORK/sandbox/prog/bin" --install-dir "$WORK/sandbox/prog/" \
    >/dev/null
  check_output "find_package build" "$("$WORK/cmake-build/consumer")"
  rm -rf "$HOME/.config"  # the second program provisions its own copy again
  check_output "pkg-config build" "$("$WORK/pc-consumer")"
  rm -rf "$HOME/.config"
  check_output "C build (1.0 EXACT)" "$("$WORK/c-build/c-consumer")"
else
  echo "consumer: building through find_package (mingw-w64)"
  cmake -S "$ROOT/examples/consumer" -B "$WORK/cmake-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-i686.cmake" -DCMAKE_PREFIX_PATH="$PREFIX" \
    >"$WORK/configure.log"
  cmake --build "$WORK/cmake-build" >"$WORK/build.log"
  cp "$PREFIX/bin/TolvarSettings.dll" "$WORK/cmake-build/"

  echo "consumer: building the C example through find_package(TolvarSettings 1.0 EXACT) (mingw-w64)"
  cmake -S "$ROOT/examples/c-consumer" -B "$WORK/c-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-i686.cmake" -DCMAKE_PREFIX_PATH="$PREFIX" \
    >"$WORK/c-configure.log"
  cmake --build "$WORK/c-build" >"$WORK/c-build.log"
  cp "$PREFIX/bin/TolvarSettings.dll" "$WORK/c-build/"

  # The README's mingw recipe: gcc links the import library (lib/TolvarSettings.lib,
  # found by -l) or the DLL itself; a .def on gcc's line would be taken as the
  # program's own export list instead.
  echo "consumer: linking the C example with i686-w64-mingw32-gcc (import library, and the DLL)"
  mkdir -p "$WORK/gcc-build"
  i686-w64-mingw32-gcc -std=c99 -Wall -Werror -I "$PREFIX/include" -o "$WORK/gcc-build/by-implib.exe" \
    "$ROOT/examples/c-consumer/main.c" -L "$PREFIX/lib" -lTolvarSettings
  i686-w64-mingw32-gcc -std=c99 -Wall -Werror -I "$PREFIX/include" -o "$WORK/gcc-build/by-dll.exe" \
    "$ROOT/examples/c-consumer/main.c" "$PREFIX/bin/TolvarSettings.dll"
  cp "$PREFIX/bin/TolvarSettings.dll" "$WORK/gcc-build/"

  echo "consumer: building through pkg-config (mingw-w64)"
  mkdir -p "$WORK/pc-build"
  # shellcheck disable=SC2046
  i686-w64-mingw32-g++-posix -std=c++17 -o "$WORK/pc-build/consumer.exe" "$ROOT/examples/consumer/main.cpp" \
    $(PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig" pkg-config --cflags --libs TolvarSettings) -static
  cp "$PREFIX/bin/TolvarSettings.dll" "$WORK/pc-build/"

  export WINEPREFIX="$WORK/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  echo "consumer: making a throwaway Wine prefix"
  wineboot -i >/dev/null 2>&1
  wineserver -w
  wine "$PREFIX/bin/tolvar-settings.exe" install --bin-dir 'C:\Tolvar\Bin' --install-dir 'C:\Tolvar\' >/dev/null
  check_output "find_package build" "$(wine "$WORK/cmake-build/consumer.exe")"
  check_output "pkg-config build" "$(wine "$WORK/pc-build/consumer.exe")"
  check_output "C build (1.0 EXACT)" "$(wine "$WORK/c-build/c-consumer.exe")"
  check_output "gcc against the import library" "$(wine "$WORK/gcc-build/by-implib.exe")"
  check_output "gcc against the DLL" "$(wine "$WORK/gcc-build/by-dll.exe")"
fi
echo "consumer: every build works"
