#!/usr/bin/env bash
# A short tour of TolvarSettings: sets the machine up, builds the library and
# its command-line tool, and uses them on a sandbox installation under
# sandbox/ in the project folder. Nothing outside the project is touched
# (beyond the packages scripts/setup.sh installs). Run it again and it reuses
# the sandbox.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"

# Headings are bold on a terminal only, so a log or a pipe gets plain text.
if [ -t 1 ]; then
  say() { printf '\n\033[1m%s\033[0m\n' "$*"; }
else
  say() { printf '\n%s\n' "$*"; }
fi
show() {
  printf '$ tolvar-settings %s\n' "$*"
  "$TOOL" "$@"
}

say "1. Installing what the native build needs (scripts/setup.sh --native)"
scripts/setup.sh --native

say "2. Building the library and the tool (Release, in build/tour)"
mkdir -p build
cmake -S . -B build/tour -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVAR_BUILD_TESTS=OFF >build/tour.configure.log 2>&1 ||
  { cat build/tour.configure.log; exit 1; }
cmake --build build/tour --target tolvar-settings
TOOL="$ROOT/build/tour/tolvar-settings"

SANDBOX="$ROOT/sandbox"
export TOLVAR_ROOT="$SANDBOX/machine"
export HOME="$SANDBOX/home"
export XDG_CONFIG_HOME="$SANDBOX/home/.config"
mkdir -p "$TOLVAR_ROOT" "$HOME"

BUS_PID=""
WATCH_PID=""
finish() {
  if [ -n "$WATCH_PID" ] && kill -0 "$WATCH_PID" 2>/dev/null; then kill "$WATCH_PID" 2>/dev/null || true; fi
  if [ -n "$BUS_PID" ]; then kill "$BUS_PID" 2>/dev/null || true; fi
}
trap finish EXIT

# Change announcements travel on the session bus; without one, the tour runs
# its own for as long as it lasts.
bus_running() {
  if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    command -v dbus-send >/dev/null || return 0
    dbus-send --session --dest=org.freedesktop.DBus --type=method_call --print-reply /org/freedesktop/DBus \
      org.freedesktop.DBus.GetId >/dev/null 2>&1
    return
  fi
  [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -S "$XDG_RUNTIME_DIR/bus" ]
}
if ! bus_running; then
  { read -r address; read -r BUS_PID; } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS="$address"
  say "No session bus was running, so the tour started its own (pid $BUS_PID); it stops at the end."
fi

echo
echo "The sandbox stands for a whole machine: TOLVAR_ROOT=$TOLVAR_ROOT holds the"
echo "machine-wide files (the registry hive among them), HOME=$HOME the user's."

say "3. Recording an installation, as an installer would"
echo "The registry gets the bin and installation folders and the two feature words;"
echo "the installation folder is given without its trailing separator on purpose."
show install --bin-dir "$SANDBOX/prog/bin" --install-dir "$SANDBOX/prog"

say "4. The five store files the settings object settled at construction"
show paths
MASTER="$("$TOOL" --json paths | sed -E 's/.*"master":"([^"]*)".*/\1/')"
USER_FILE="$("$TOOL" --json paths | sed -E 's/.*"user":"([^"]*)".*/\1/')"

say "5. Every setting, read through the library"
if [ -f "$USER_FILE" ]; then
  echo "The per-user copy is there from an earlier tour, so the reads find their keys at once."
else
  echo "There is no per-user copy yet, and no master file: the first read misses its key, the"
  echo "library writes the master file from its built-in defaults, stamps its checksum, and"
  echo "copies it to the user. Stores that no installer made stay empty and show their errors."
fi
show list
[ -f "$MASTER" ] || { echo "tour: the master file $MASTER was not made" >&2; exit 1; }
[ -f "$USER_FILE" ] || { echo "tour: the per-user copy $USER_FILE was not made" >&2; exit 1; }

say "6. A change, and a running program that hears of it"
echo "A watcher starts in the background and waits for one announcement."
"$TOOL" watch --count 1 >"$SANDBOX/watch.out" 2>"$SANDBOX/watch.err" &
WATCH_PID=$!
for _ in $(seq 200); do
  grep -q "watching for setting changes" "$SANDBOX/watch.err" 2>/dev/null && break
  kill -0 "$WATCH_PID" 2>/dev/null || break
  sleep 0.1
done
grep -q "watching for setting changes" "$SANDBOX/watch.err" ||
  { echo "tour: the watcher did not start:" >&2; cat "$SANDBOX/watch.err" >&2; exit 1; }
show set HideTrayIcon 1
for _ in $(seq 200); do
  kill -0 "$WATCH_PID" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$WATCH_PID" 2>/dev/null; then
  echo "tour: the watcher heard nothing within 20 seconds" >&2
  exit 1
fi
wait "$WATCH_PID" || { echo "tour: the watcher failed:" >&2; cat "$SANDBOX/watch.err" >&2; exit 1; }
WATCH_PID=""
echo "The watcher printed:"
sed 's/^/    /' "$SANDBOX/watch.out"
grep -q "HideTrayIcon (407) = 1" "$SANDBOX/watch.out" || { echo "tour: wrong announcement" >&2; exit 1; }

say "7. Reading the flag back"
show get HideTrayIcon

say "8. What is known about one setting"
echo "Its kind, store, file, section and key, the values a write accepts, its default"
echo "and where that comes from, the value now, and whether this user may change it."
show describe Interval

say "9. A value outside the range is refused before anything is written"
if show set Interval 9999; then
  echo "tour: 9999 was accepted for Interval" >&2
  exit 1
else
  echo "(exit status $?: a usage error; the store was not touched)"
fi

say "10. Back to the default: for a per-user setting, the master file's value"
show reset HideTrayIcon

say "11. A backup of the per-user store, a change, and the backup loaded again"
echo '$ tolvar-settings dump --store user > sandbox/user.ini'
"$TOOL" dump --store user >"$SANDBOX/user.ini"
echo "Its first lines:"
sed -n '1,8p' "$SANDBOX/user.ini" | sed 's/^/    /'
show set Interval 20000
show load "$SANDBOX/user.ini"
show get Interval

say "12. Checking the master file's checksum record"
show verify "$MASTER"

say "Done. The sandbox stays in sandbox/ for the next run; delete it to start afresh."
echo "To go on with the tool on the same sandbox, and not on this machine's own"
echo "settings, export the sandbox's folders first, in a shell of its own (HOME"
echo "changes too; leave that shell to get yours back):"
echo
echo "    bash"
printf '    export TOLVAR_ROOT=%q HOME=%q XDG_CONFIG_HOME=%q\n' "$TOLVAR_ROOT" "$HOME" "$XDG_CONFIG_HOME"
printf '    %q --help\n' "$TOOL"
