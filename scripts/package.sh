#!/usr/bin/env bash
# Builds the Debian packages from debian/ with dpkg-buildpackage in a copy of
# the checkout, checks them with lintian (no error, no warning), installs the
# runtime library, the development files and the tool on this machine with
# dpkg, builds the example consumer against them (through find_package and
# through pkg-config) and runs it and the installed tool on a sandbox
# installation, then purges the packages and checks that the machine is as
# it was before. Needs root. The packages, lintian's report and the build's
# log are left in BUILD_DIR.
#   scripts/package.sh [BUILD_DIR]      default build/deb
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build/deb}"
PACKAGES=(libtolvarsettings1 libtolvarsettings-dev tolvar-settings)

if [ "$(id -u)" -ne 0 ]; then
  echo "package: needs root (dpkg -i)" >&2
  exit 1
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/tolvar-package.XXXXXX")"
INSTALLED=0
cleanup() {
  if [ "$INSTALLED" = 1 ]; then
    dpkg_retry -P "${PACKAGES[@]}" >"$WORK/purge.log" 2>&1 || cat "$WORK/purge.log" >&2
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

# The build runs in a copy of what a clone holds (tracked and untracked but
# not ignored files), since dpkg-buildpackage writes its results beside the
# source folder.
VERSION="$(dpkg-parsechangelog -l "$ROOT/debian/changelog" -S Version)"
SRC="$WORK/src/tolvar-settings-$VERSION"
mkdir -p "$SRC"
files=()
while IFS= read -r -d '' f; do
  [ -e "$f" ] && files+=("$f")
done < <(git -C "$ROOT" ls-files -z --cached --others --exclude-standard)
tar -C "$ROOT" -cf - "${files[@]}" | tar -xf - -C "$SRC"
echo "package: dpkg-buildpackage -us -uc -b (version $VERSION)"
if ! (cd "$SRC" && dpkg-buildpackage -us -uc -b) >"$WORK/build.log" 2>&1; then
  tail -n 60 "$WORK/build.log" >&2
  exit 1
fi
mkdir -p "$BUILD"
rm -f "$BUILD"/*.deb "$BUILD"/*.changes "$BUILD"/*.buildinfo
cp "$WORK/src"/*.deb "$WORK/src"/*.changes "$WORK/src"/*.buildinfo "$WORK/build.log" "$BUILD"/
CHANGES="$(ls "$BUILD"/tolvar-settings_"$VERSION"_*.changes)"

# lintian over every package of the build, the debug symbols' too.
echo "package: lintian"
lintian_rc=0
lintian --fail-on error,warning "$CHANGES" >"$BUILD/lintian.log" 2>&1 || lintian_rc=$?
lintian --pedantic -I "$CHANGES" >"$BUILD/lintian-pedantic.log" 2>&1 || true
if [ "$lintian_rc" -ne 0 ]; then
  echo "package: lintian reports errors or warnings:" >&2
  cat "$BUILD/lintian.log" >&2
  exit 1
fi
echo "package: lintian: no error, no warning; --pedantic -I: $(grep -c '^[EWIPX]:' "$BUILD/lintian-pedantic.log" || true) notes ($BUILD/lintian-pedantic.log)"

DEBS=()
for p in "${PACKAGES[@]}"; do
  DEBS+=("$(ls "$BUILD/${p}_${VERSION}"_*.deb)")
  echo "package: $(basename "${DEBS[-1]}") $(stat -c %s "${DEBS[-1]}") bytes"
done

# Each package holds its own part and nothing of the others'.
contents_of() { dpkg-deb -c "$BUILD/$1_${VERSION}"_*.deb; }
expect_in() {
  local package="$1" contents
  shift
  contents="$(contents_of "$package")"
  for path in "$@"; do
    if ! grep -E " \.${path}( |$)" <<<"$contents" >/dev/null; then
      echo "package: $path is missing from $package" >&2
      exit 1
    fi
  done
}
expect_in libtolvarsettings1 '/usr/lib/[^ ]*/libTolvarSettings\.so\.1' '/usr/lib/[^ ]*/libTolvarSettings\.so\.1\.[0-9.]*' \
  /usr/lib/tmpfiles.d/tolvar-settings.conf
expect_in libtolvarsettings-dev /usr/include/TolvarSettings.h /usr/include/TolvarSettingsC.h \
  /usr/include/TolvarDescribe.h /usr/include/TolvarAdmin.h \
  '/usr/lib/[^ ]*/libTolvarSettings\.so' '/usr/lib/[^ ]*/pkgconfig/TolvarSettings\.pc' \
  '/usr/lib/[^ ]*/cmake/TolvarSettings/TolvarSettingsConfigVersion\.cmake' \
  /usr/share/dbus-1/interfaces/org.tolvar.Settings1.xml
expect_in tolvar-settings /usr/bin/tolvar-settings '/usr/share/man/man1/tolvar-settings\.1\.gz' \
  /usr/share/bash-completion/completions/tolvar-settings /usr/share/tolvar-settings/tolvar-settings.schema.json
for p in libtolvarsettings1 tolvar-settings; do
  if ! ls "$BUILD/${p}-dbgsym_${VERSION}"_*.deb >/dev/null 2>&1; then
    echo "package: no ${p}-dbgsym package" >&2
    exit 1
  fi
done
contents="$(for p in "${PACKAGES[@]}"; do contents_of "$p"; done)"
xmllint --noout "$ROOT/cmake/org.tolvar.Settings1.xml"

# One package check on the machine at a time: several checkouts may run this.
# The lock is an flock on dpkg's own folder, which every such machine has, so
# the check leaves no lock file behind; dpkg's own locks are fcntl locks on
# files inside it, which an flock neither takes nor waits for.
exec 8</var/lib/dpkg
flock 8

for p in "${PACKAGES[@]}"; do
  if [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)" = installed ]; then
    echo "package: $p is installed already; this check only runs on a machine without it" >&2
    exit 1
  fi
done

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

echo "package: dpkg -i ${PACKAGES[*]}"
INSTALLED=1
dpkg_retry -i "${DEBS[@]}" >"$WORK/install.log"

# Every folder of the tmpfiles.d entry is there with its mode and owner.
while read -r type path mode user _; do
  [ "$type" = d ] || continue
  got="$(stat -c '%a %U' "$path" 2>/dev/null || echo absent)"
  if [ "$got" != "${mode#0} $user" ]; then
    echo "package: $path is \"$got\" after the install, expected \"${mode#0} $user\"" >&2
    exit 1
  fi
done < <(grep -v '^#' "$ROOT/cmake/tolvar-settings.tmpfiles")
version="$(tolvar-settings --version)"
if [ "$version" != "tolvar-settings $VERSION" ]; then
  echo "package: tolvar-settings --version printed \"$version\"" >&2
  exit 1
fi
echo "package: $version"
# The manual page as shipped (read from the package, since a machine may
# leave /usr/share/man out of what dpkg unpacks).
dpkg-deb -x "${DEBS[2]}" "$WORK/unpacked"
if command -v man >/dev/null 2>&1; then
  man_text="$(MANWIDTH=80 man -l "$WORK/unpacked/usr/share/man/man1/tolvar-settings.1.gz" 2>/dev/null)"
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

echo "package: dpkg -P ${PACKAGES[*]}"
dpkg_retry -P "${PACKAGES[@]}" >"$WORK/purge.log"
INSTALLED=0
after="$(snapshot)"
if [ "$before" != "$after" ]; then
  echo "package: the machine differs after the purge:" >&2
  diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") >&2 || true
  exit 1
fi
echo "package: installed, used and purged; the machine is as it was"
