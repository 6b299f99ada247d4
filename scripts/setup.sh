#!/usr/bin/env bash
# Installs what building and testing TolvarSettings needs on Debian 12. Does
# nothing when everything is there already. Run as root (or with sudo
# available); safe to run again.
#   scripts/setup.sh            everything the tests need, for both targets
#   scripts/setup.sh --native   only the native library and tool (the tour)
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

# The native library and its tool (its JSON through nlohmann-json, header only),
# and a session bus to announce changes on.
NATIVE=(cmake ninja-build g++ pkg-config git libsystemd-dev dbus scdoc nlohmann-json3-dev)
PACKAGES=("${NATIVE[@]}"
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # throwaway users (useradd, userdel) and lock holders (flock) for the shared-machine tests
  passwd util-linux
  # sanitizer and fuzz builds, formatting, the naming check (scripts/check-names.sh)
  clang libclang-rt-14-dev clang-format universal-ctags
  # the C interface: its MSVC-format import library, a link in MSVC form, ctypes
  llvm lld python3
  # the Python package: its tests (pytest) and the wheel installed into a fresh virtual environment
  python3-pytest python3-venv
  # 32-bit Windows build, run under Wine with a virtual display
  g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 xvfb xauth
  # the ja_JP.UTF-8 locale, in which Wine runs the path tests in code page 932
  locales
  # the Debian packages (dpkg-buildpackage, debhelper, lintian), the D-Bus
  # description check, and the Windows installer (wixl, msibuild, msidump)
  dpkg-dev debhelper lintian libxml2-utils msitools wixl
)
case "${1:-}" in
  "") ;;
  --native) PACKAGES=("${NATIVE[@]}") ;;
  *)
    echo "usage: $0 [--native]" >&2
    exit 2
    ;;
esac

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  SUDO=(sudo)
fi

installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = "installed" ]
}

missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done

# Wine takes its ANSI code page from the locale; the *_cp932 tests need
# ja_JP.UTF-8 generated (locale -a lists it as ja_JP.utf8).
make_locale() {
  local have
  have="$(locale -a 2>/dev/null || true)"
  if ! grep -x -i -E 'ja_JP\.utf-?8' >/dev/null <<<"$have"; then
    echo "setup: generating the ja_JP.UTF-8 locale"
    "${SUDO[@]}" localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  make_locale
  echo "setup: all packages present"
  exit 0
fi
echo "setup: installing ${missing[*]}"

# wine32 is an i386 package.
foreign="$(dpkg --print-foreign-architectures)"
if [[ " ${missing[*]} " == *":i386 "* ]] && ! grep -qx i386 <<<"$foreign"; then
  "${SUDO[@]}" dpkg --add-architecture i386
fi
"${SUDO[@]}" apt-get update -q
# With recommends: Wine loads several X11, TLS and Kerberos libraries only
# when present (they are its recommends), and the test runs are verified
# with them installed.
"${SUDO[@]}" apt-get install -y -q "${missing[@]}"

still=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || still+=("$p")
done
if [ ${#still[@]} -ne 0 ]; then
  echo "setup: still missing after install: ${still[*]}" >&2
  exit 1
fi
make_locale
echo "setup: done"
