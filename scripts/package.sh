#!/usr/bin/env bash
# Builds the Debian package with CPack, installs it on this machine with
# dpkg, builds the example consumer against the installed package (through
# find_package and through pkg-config) and runs it and the installed tool on
# a sandbox installation, then purges the package and checks that the
# machine is as it was before. Needs root.
#   scripts/package.sh [BUILD_DIR]      default build/deb
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build/deb}"
PACKAGE=tolvar-settings

if [ "$(id -u)" -ne 0 ]; then
  echo "package: needs root (dpkg -i)" >&2
  exit 1
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/tolvar-package.XXXXXX")"
INSTALLED=0
cleanup() {
  if [ "$INSTALLED" = 1 ]; then
    dpkg_retry -P "$PACKAGE" >"$WORK/purge.log" 2>&1 || cat "$WORK/purge.log" >&2
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# dpkg refuses to wait for its lock; another package manager run on the
# machine is waited out instead of failing the check.
dpkg_retry() {
  local i out
  for i in $(seq 1 60); do
    if out="$(dpkg "$@" 2>&1)"; then
      printf '%s\n' "$out"
      return 0
    fi
    case "$out" in
      *"dpkg frontend lock"* | *"dpkg status database is locked"*) sleep 2 ;;
      *)
        printf '%s\n' "$out" >&2
        return 1
        ;;
    esac
  done
  printf '%s\n' "$out" >&2
  return 1
}

echo "package: building in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTOLVAR_BUILD_TESTS=OFF -DTOLVAR_WERROR=ON >"$WORK/configure.log"
cmake --build "$BUILD" -j 8 >"$WORK/build.log"
rm -f "$BUILD"/*.deb
(cd "$BUILD" && cpack -G DEB >"$WORK/cpack.log")
DEB="$(ls "$BUILD"/${PACKAGE}_*.deb)"
echo "package: $(basename "$DEB")"

contents="$(dpkg-deb -c "$DEB")"
for path in ./usr/bin/tolvar-settings ./usr/share/man/man1/tolvar-settings.1 \
  ./usr/share/bash-completion/completions/tolvar-settings ./usr/lib/tmpfiles.d/tolvar-settings.conf \
  ./usr/share/dbus-1/interfaces/org.tolvar.Settings1.xml ./usr/include/TolvarSettings.h \
  ./usr/lib/x86_64-linux-gnu/pkgconfig/TolvarSettings.pc; do
  if ! grep -F " $path" <<<"$contents" >/dev/null; then
    echo "package: $path is missing from the package" >&2
    exit 1
  fi
done
if ! grep -E ' \./usr/lib/[^ ]*/libTolvarSettings\.so\.1\.' <<<"$contents" >/dev/null; then
  echo "package: the shared library is missing from the package" >&2
  exit 1
fi
xmllint --noout "$ROOT/cmake/org.tolvar.Settings1.xml"

# One package check on the machine at a time: several checkouts may run this.
# The lock is an flock on dpkg's own folder, which every such machine has, so
# the check leaves no lock file behind; dpkg's own locks are fcntl locks on
# files inside it, which an flock neither takes nor waits for.
exec 8</var/lib/dpkg
flock 8

if dpkg-query -W -f='${db:Status-Status}' "$PACKAGE" 2>/dev/null | grep -x installed >/dev/null; then
  echo "package: $PACKAGE is installed already; this check only runs on a machine without it" >&2
  exit 1
fi

# What the package may touch: its own files and what its tmpfiles entry makes.
watched=()
while read -r path; do watched+=("$path"); done < <(sed -n 's|^.* \./\(.*[^/]\)$|/\1|p' <<<"$contents" | sed 's| -> .*||')
while read -r type path _; do
  case "$type" in d | f) watched+=("$path") ;; esac
done < <(grep -v '^#' "$ROOT/cmake/tolvar-settings.tmpfiles")
watched+=(/var/lib/tolvar-settings)
snapshot() {
  local p
  for p in "${watched[@]}"; do
    if [ -e "$p" ] || [ -L "$p" ]; then
      stat -c '%n %F %a %U:%G' "$p"
    else
      echo "$p absent"
    fi
  done
}
before="$(snapshot)"

echo "package: dpkg -i"
INSTALLED=1
dpkg_retry -i "$DEB" >"$WORK/install.log"

for entry in "/var/lib/tolvar 755" "/var/lib/Tolvar/Wireless/Settings 755"; do
  path="${entry% *}"
  mode="$(stat -c '%a %U' "$path")"
  if [ "$mode" != "${entry##* } root" ]; then
    echo "package: $path is \"$mode\" after the install, expected \"${entry##* } root\"" >&2
    exit 1
  fi
done
version="$(tolvar-settings --version)"
if [ "$version" != "tolvar-settings $(dpkg-deb -f "$DEB" Version)" ]; then
  echo "package: tolvar-settings --version printed \"$version\"" >&2
  exit 1
fi
echo "package: $version"
# The manual page as shipped (read from the package, since a machine may
# leave /usr/share/man out of what dpkg unpacks).
dpkg-deb -x "$DEB" "$WORK/unpacked"
if command -v man >/dev/null 2>&1; then
  man_text="$(MANWIDTH=80 man -l "$WORK/unpacked/usr/share/man/man1/tolvar-settings.1" 2>/dev/null)"
  if ! grep -F "reset --all --store" <<<"$man_text" >/dev/null; then
    echo "package: the manual page does not render" >&2
    exit 1
  fi
fi

# The example consumer against the installed package, both ways.
cmake -S "$ROOT/examples/consumer" -B "$WORK/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$WORK/consumer.log"
cmake --build "$WORK/consumer" >>"$WORK/consumer.log"
# shellcheck disable=SC2046
g++ -std=c++17 -o "$WORK/pc-consumer" "$ROOT/examples/consumer/main.cpp" $(pkg-config --cflags --libs TolvarSettings)

(
  # A sandbox machine and user, and no session bus: nothing of the run
  # reaches the machine's own folders.
  export TOLVAR_ROOT="$WORK/sandbox/machine" HOME="$WORK/sandbox/home"
  export XDG_CONFIG_HOME="$HOME/.config" DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus"
  mkdir -p "$TOLVAR_ROOT" "$HOME"
  tolvar-settings install --bin-dir "$WORK/sandbox/prog/bin" --install-dir "$WORK/sandbox/prog/" >/dev/null
  for program in "$WORK/consumer/consumer" "$WORK/pc-consumer"; do
    out="$("$program")"
    if [ "$out" != "HideTrayIcon = 0" ]; then
      echo "package: $program printed \"$out\", expected \"HideTrayIcon = 0\"" >&2
      exit 1
    fi
    rm -rf "$HOME/.config"
  done
  echo "package: consumer built through find_package and pkg-config against /usr: HideTrayIcon = 0"
)

echo "package: dpkg -P"
dpkg_retry -P "$PACKAGE" >"$WORK/purge.log"
INSTALLED=0
after="$(snapshot)"
if [ "$before" != "$after" ]; then
  echo "package: the machine differs after the purge:" >&2
  diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") >&2 || true
  exit 1
fi
echo "package: installed, used and purged; the machine is as it was"
