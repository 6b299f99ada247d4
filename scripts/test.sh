#!/usr/bin/env bash
# Sets the machine up and runs every check of TolvarSettings:
#   format    clang-format drift of the tracked C++ files, and names off the
#             scheme of docs/naming.md (scripts/check-names.sh)
#   native    g++ build with -Werror, its tests, the shared library's exports
#   sanitize  clang build with AddressSanitizer + UBSan (+ LeakSanitizer), its tests
#   windows   mingw-w64 build with -Werror, DLL imports and exports, tests under Wine
#   package   the installed library used by the example consumer, both targets
#   msi       the Windows installer built with wixl from build/win, installed,
#             used and removed under Wine
#   makefiles both targets built once more with CMake's default generator
#             (Unix Makefiles) at full parallelism; nothing is run
#   deb       the Debian packages built from debian/ with dpkg-buildpackage,
#             checked by lintian, installed with dpkg, used by the example
#             consumer and the tool, and purged again (root only)
#   fuzz      short libFuzzer runs of tests/fuzz/*_fuzz.cpp (FUZZ_SECONDS each, default 20)
#   tour      scripts/tour.sh in a copy of the checkout with no build/ folder,
#             as a newcomer runs it
# Every step runs even when an earlier one failed, and a build that fails in
# one program still runs the tests that did build; the exit status is non-zero
# when any failed, and a summary closes the output.
# Build folders live under build/ in the repository. Names of steps given as
# arguments run those steps only (after setup), e.g. scripts/test.sh native tour.
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
JOBS="$(nproc)"
FUZZ_SECONDS="${FUZZ_SECONDS:-20}"
BUILD="$ROOT/build"
mkdir -p "$BUILD"

SUMMARY=()
FAILED=0
step() {
  local name="$1"
  shift
  local start end result
  start="$(date +%s)"
  echo
  echo "=== $name"
  if "$@"; then result=ok; else result=FAILED; FAILED=1; fi
  end="$(date +%s)"
  SUMMARY+=("$(printf '%-10s %-7s %5ss' "$name" "$result" "$((end - start))")")
  echo "=== $name: $result ($((end - start))s)"
}

# Runs a command with its output in a log; shows the log's tail on failure.
logged() {
  local log="$1"
  shift
  if "$@" >"$log" 2>&1; then return 0; fi
  echo "--- failed: $* (last lines of $log)"
  tail -n 60 "$log"
  return 1
}

# Runs ctest in a build folder and adds its closing count to the totals.
TESTS_PASSED=0
TESTS_FAILED=0
run_ctest() {
  local dir="$1"
  shift
  local rc
  (cd "$dir" && ctest --output-on-failure --no-tests=error "$@") 2>&1 | tee "$dir/ctest.log"
  rc=${PIPESTATUS[0]}
  count_ctest "$dir/ctest.log"
  return "$rc"
}

# Adds the closing count of one ctest log ("N% tests passed, F tests failed
# out of T") to the totals: ctest entries (test programs), not single cases.
count_ctest() {
  local line total failed
  line="$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)"
  [ -n "$line" ] || return 0
  failed="$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')"
  total="$(echo "$line" | sed -E 's/.* failed out of ([0-9]+).*/\1/')"
  TESTS_PASSED=$((TESTS_PASSED + total - failed))
  TESTS_FAILED=$((TESTS_FAILED + failed))
}

do_setup() {
  scripts/setup.sh
}

do_format() {
  local rc=0
  scripts/format.sh --check || rc=1
  scripts/check-names.sh || rc=1
  return "$rc"
}

# The C interface's names, as cmake/TolvarSettings.def lists them.
def_names() {
  sed -n '/^EXPORTS/,$s/^[[:space:]]\{1,\}\([A-Za-z_][A-Za-z0-9_]*\).*/\1/p' "$ROOT/cmake/TolvarSettings.def"
}

# The names of the .def that a list of exported names (one a line) lacks.
missing_def_names() {
  local exported="$1" name missing=""
  for name in $(def_names); do
    grep -x -F "$name" >/dev/null <<<"$exported" || missing="$missing $name"
  done
  echo "$missing"
}

# The shared library exports the classes, the store-path accessor, the C
# interface of the .def and the C++ forms of its describing functions (which
# take a CTolvarSettings), and nothing else. Every listing is captured whole
# before it is searched: a reader that stops early would kill its writer with
# SIGPIPE under pipefail.
check_so_exports() {
  local so="$1" soname symbols unexpected missing
  soname="$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
  if [ -z "$soname" ]; then
    echo "exports: $so has no SONAME"
    return 1
  fi
  symbols="$(nm -D --defined-only "$so" | awk '{ $1 = ""; $2 = ""; sub(/^  /, ""); print }' | c++filt)" || {
    echo "exports: cannot list the symbols of $so"
    return 1
  }
  unexpected="$(grep -v -E '^(CTolvarSettings::|CUserSettings::|CTolvarWatcher::|CSettingsLock::|TsSettingsLockReady\(char\*, unsigned int\)$|TsGetStorePaths\(CTolvarSettings const&, TsStorePaths\*\)$|TsPrepareMachineStores\(CTolvarSettings&, int\*\)$|TsLastChangeAnnounced\(\)$|Tolvar[A-Za-z]+\(|Ts(IsInstallationFolder|RecordInstallation|CheckInstallation|CreateFolders|GetUserSettingsFileOf|IsCallerInFolderMap|GetRegistryPlace|GetFolderMapPlace|GetRegistryFailure|BroadcastAvailable|CheckMachineRoot|CheckStoreFile|GetLockFiles|GetSystemErrorText|LastSystemError|SetLastSystemError|SystemReason|CheckPlainFile|CheckUserFolder|SettingsLockAllowsWrite|SettingsLockRefusal|FindSeparator|FindLastSeparator|EndsWithSeparator|TrimSeparators|JoinPath|SplitPath|SplitAccountName)(\[abi:cxx11\])?\()' \
    <<<"$symbols" | grep -v -x -F -f <(def_names) || true)"
  if [ -n "$unexpected" ]; then
    echo "exports: $so exports more than the library's classes:"
    sed -n '1,40p' <<<"$unexpected"
    return 1
  fi
  if ! grep -q 'CTolvarSettings::CTolvarSettings' <<<"$symbols" ||
    ! grep -q 'CUserSettings::CUserSettings' <<<"$symbols"; then
    echo "exports: $so lacks the constructors of CTolvarSettings or CUserSettings"
    return 1
  fi
  missing="$(missing_def_names "$symbols")"
  if [ -n "$missing" ]; then
    echo "exports: $so lacks C functions of TolvarSettings.def:$missing"
    return 1
  fi
  echo "exports: $so, SONAME $soname, $(grep -c '' <<<"$symbols") symbols, all of the library's classes"
  check_exports_public "$so" "$symbols"
}

# Nothing goes out of the library that no public header declares: every
# exported name (demangled, its class or function name before "::" or "(")
# must be a name of include/. Names exported only for the tool would fail.
check_exports_public() {
  local lib="$1" names declared unknown name
  names="$2"
  declared="$(cat "$ROOT"/include/*.h)"
  unknown=""
  while read -r name; do
    [ -n "$name" ] || continue
    grep -w -F -e "$name" >/dev/null <<<"$declared" || unknown="$unknown $name"
  done < <(sed -e 's/^\(vtable\|typeinfo name\|typeinfo\) for //' -e 's/[[(<].*//' -e 's/::.*//' <<<"$names" | sort -u)
  if [ -n "$unknown" ]; then
    echo "exports: $lib exports names that no public header declares:$unknown"
    return 1
  fi
  echo "exports: every name $lib exports is declared in include/"
}

# The tool stands on the public headers alone: no file of tools/ includes a
# header that is neither its own nor one of include/ (of platform/ only the
# pure text helpers ascii.h and pathsep.h), by any include path, and no
# conditional compiling stands outside its *_posix/*_win backend files.
check_tool_door() {
  local f line header bad=""
  for f in "$ROOT"/tools/*.cpp "$ROOT"/tools/*.h; do
    while IFS= read -r line; do
      header="$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"$line")"
      [ -n "$header" ] || continue
      case "$header" in
        platform/ascii.h | platform/pathsep.h) continue ;;
      esac
      if [ -f "$ROOT/tools/$header" ] || [ -f "$ROOT/include/$header" ]; then
        continue
      fi
      bad="$bad ${f#"$ROOT"/}:$header"
    done <"$f"
    case "$f" in
      *_posix.cpp | *_win.cpp) continue ;;
    esac
    # Include guards (#ifndef, #define, #endif) are no conditional code.
    if grep -E '^[[:space:]]*#[[:space:]]*(if|ifdef|elif)([[:space:]]|$)' "$f" >/dev/null; then
      bad="$bad ${f#"$ROOT"/}:#if"
    fi
  done
  if [ -n "$bad" ]; then
    echo "tool: reaches past the public headers:$bad"
    return 1
  fi
  echo "tool: includes only its own files, the public headers, ascii.h and pathsep.h; no #if outside its backends"
}

# libsystemd is opened at the first broadcast, never linked: a program that
# only reads settings does not pay for loading it.
check_no_libsystemd_link() {
  local f needed
  for f in "$@"; do
    needed="$(readelf -d "$f")"
    if grep -F 'libsystemd' >/dev/null <<<"$needed"; then
      echo "link: $f needs libsystemd at load time"
      return 1
    fi
  done
  echo "link: $* load libsystemd only when first needed"
}

do_native() {
  local dir="$BUILD/native"
  mkdir -p "$dir"
  # The benchmarks are built (not run) so that they keep compiling.
  logged "$dir/configure.log" cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOLVAR_WERROR=ON -DTOLVAR_BUILD_BENCH=ON || return 1
  local ok=0
  logged "$dir/build.log" ninja -C "$dir" -j"$JOBS" -k 0 || ok=1
  run_ctest "$dir" -j"$JOBS" || ok=1
  check_so_exports "$dir/libTolvarSettings.so" || ok=1
  check_tool_door || ok=1
  check_no_libsystemd_link "$dir/libTolvarSettings.so" "$dir/tolvar-settings" || ok=1
  return $ok
}

# LeakSanitizer needs ptrace-like access to the process that some sandboxes
# refuse; a tiny leaking program tells whether it works here.
lsan_works() {
  local tmp rc
  tmp="$(mktemp -d)"
  printf '#include <stdlib.h>\nvoid* volatile p;\nint main(void) { p = malloc(7); p = 0; return 0; }\n' >"$tmp/leak.c"
  clang -fsanitize=address -o "$tmp/leak" "$tmp/leak.c" >/dev/null 2>&1 || { rm -rf "$tmp"; return 1; }
  ASAN_OPTIONS=detect_leaks=1 "$tmp/leak" >"$tmp/out" 2>&1
  rc=$?
  grep -q 'LeakSanitizer: detected memory leaks' "$tmp/out" && [ $rc -ne 0 ]
  rc=$?
  rm -rf "$tmp"
  return $rc
}

do_sanitize() {
  local dir="$BUILD/sanitize"
  mkdir -p "$dir"
  logged "$dir/configure.log" env CC=clang CXX=clang++ cmake -S "$ROOT" -B "$dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DTOLVAR_SANITIZE=ON || return 1
  local ok=0 leaks=0
  logged "$dir/build.log" ninja -C "$dir" -j"$JOBS" -k 0 || ok=1
  if lsan_works; then leaks=1; else echo "sanitize: LeakSanitizer does not work here; leaks are not checked"; fi
  ASAN_OPTIONS="detect_leaks=$leaks:abort_on_error=0:strict_string_checks=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" run_ctest "$dir" -j"$JOBS" || ok=1
  return $ok
}

# The DLL depends on system DLLs only (the compiler's runtime is linked in)
# and exports both classes.
check_dll() {
  local dll="$1" headers imports foreign exports missing
  headers="$(i686-w64-mingw32-objdump -p "$dll")" || {
    echo "dll: cannot read the headers of $dll"
    return 1
  }
  imports="$(sed -n 's/^\s*DLL Name: //p' <<<"$headers")"
  foreign="$(grep -v -i -x -E \
    'kernel32\.dll|user32\.dll|advapi32\.dll|shell32\.dll|secur32\.dll|msvcrt\.dll|ntdll\.dll|ole32\.dll|shlwapi\.dll|api-ms-win-.*\.dll' \
    <<<"$imports" || true)"
  if [ -n "$foreign" ]; then
    echo "dll: $dll imports non-system DLLs: $foreign"
    return 1
  fi
  exports="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers")"
  if ! grep -q '15CTolvarSettings' <<<"$exports" || ! grep -q '13CUserSettings' <<<"$exports"; then
    echo "dll: $dll does not export CTolvarSettings and CUserSettings"
    return 1
  fi
  # The C interface goes out under its plain names, as the .def lists them.
  missing="$(missing_def_names "$(awk '/\] / { print $NF }' <<<"$exports")")"
  if [ -n "$missing" ]; then
    echo "dll: $dll lacks unmangled C functions of TolvarSettings.def:$missing"
    return 1
  fi
  echo "dll: $dll imports $(tr '\n' ' ' <<<"$imports")and exports $(grep -c '\] ' <<<"$exports") names"
  check_exports_public "$dll" "$(awk '/\] / && !/Pointer\] Table/ { print $NF }' <<<"$exports" | c++filt)"
}

# The tool calls the DLL for everything the library does, so a process holds
# one copy of the library's per-process state: none of the platform layer's
# code, the settings lock's above all, is linked into the tool itself.
check_tool_over_dll() {
  local exe="$1" headers symbols copied
  headers="$(i686-w64-mingw32-objdump -p "$exe")" || {
    echo "tool: cannot read the headers of $exe"
    return 1
  }
  if ! grep -i -x -E '\s*DLL Name: TolvarSettings\.dll' >/dev/null <<<"$headers"; then
    echo "tool: $exe does not load TolvarSettings.dll"
    return 1
  fi
  symbols="$(i686-w64-mingw32-nm --defined-only "$exe")" || {
    echo "tool: cannot list the symbols of $exe"
    return 1
  }
  copied="$(grep -E ' [Tt] .*(TsNamedLock|CSettingsLock|TsGetPrivateProfile|CRegApi|TsCreateFolderTree)' <<<"$symbols" || true)"
  if [ -n "$copied" ]; then
    echo "tool: $exe carries its own copy of library code:"
    sed -n '1,20p' <<<"$copied"
    return 1
  fi
  echo "tool: $exe loads TolvarSettings.dll and carries none of its code"
}

do_windows() {
  local dir="$BUILD/win"
  mkdir -p "$dir"
  logged "$dir/configure.log" cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-i686.cmake" -DTOLVAR_WERROR=ON || return 1
  local ok=0
  logged "$dir/build.log" ninja -C "$dir" -j"$JOBS" -k 0 || ok=1
  check_dll "$dir/TolvarSettings.dll" || ok=1
  check_tool_over_dll "$dir/tolvar-settings.exe" || ok=1
  # A throwaway prefix for this run only. The test programs share it (one
  # registry, one set of named objects), so they run one after the other.
  local prefix
  prefix="$(mktemp -d)"
  WINE_PREFIX_IN_USE="$prefix"
  WINEPREFIX="$prefix" WINEDEBUG=-all xvfb-run -a -s "-screen 0 1024x768x24" \
    bash -c 'cd "$1" && ctest --output-on-failure --no-tests=error' _ "$dir" 2>&1 | tee "$dir/ctest.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || ok=1
  count_ctest "$dir/ctest.log"
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX="$prefix" wineserver -w >/dev/null 2>&1 || true
  rm -rf "$prefix"
  WINE_PREFIX_IN_USE=""
  return $ok
}

# An interrupted run still ends its Wine processes and removes its prefix.
WINE_PREFIX_IN_USE=""
cleanup() {
  if [ -n "$WINE_PREFIX_IN_USE" ]; then
    WINEPREFIX="$WINE_PREFIX_IN_USE" wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINE_PREFIX_IN_USE"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The installed package: the example consumer built against it through
# find_package and through pkg-config, natively and for Windows under Wine.
do_package() {
  local ok=0
  logged "$BUILD/consumer-native.log" scripts/consumer.sh "$BUILD/native" || ok=1
  logged "$BUILD/consumer-win.log" xvfb-run -a scripts/consumer.sh "$BUILD/win" --win || ok=1
  [ $ok -eq 0 ] && grep -h '^consumer: .*: ' "$BUILD/consumer-native.log" "$BUILD/consumer-win.log"
  return $ok
}

# The Windows installer of build/win, in a throwaway Wine prefix of its own.
do_msi() {
  logged "$BUILD/msi.log" xvfb-run -a -s "-screen 0 1024x768x24" scripts/msi.sh "$BUILD/win" || return 1
  grep '^msi: ' "$BUILD/msi.log"
}

# Ninja runs a build as one graph; the Makefile generators make one Makefile
# a folder, and a file made in one folder and used in another is built only
# when a target that owns it is a dependency. A build with Ninja alone would
# not notice a missing one.
do_makefiles() {
  local ok=0 target dir
  for target in native win; do
    dir="$BUILD/make-$target"
    local toolchain=()
    [ "$target" = win ] && toolchain=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-i686.cmake")
    rm -rf "$dir"
    mkdir -p "$dir"
    logged "$dir/configure.log" cmake -S "$ROOT" -B "$dir" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
      -DTOLVAR_WERROR=ON -DTOLVAR_BUILD_BENCH=ON "${toolchain[@]}" || { ok=1; continue; }
    if logged "$dir/build.log" cmake --build "$dir" -j "$JOBS"; then
      echo "makefiles: $target built with Unix Makefiles at -j$JOBS"
    else
      ok=1
    fi
  done
  return $ok
}

# The Debian packages on this machine: built with dpkg-buildpackage, lintian,
# dpkg -i, the consumer built against /usr, tolvar-settings --version,
# dpkg -P, and the machine as it was.
do_deb() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "deb: skipped: installing a package needs root"
    return 0
  fi
  logged "$BUILD/deb.log" scripts/package.sh "$BUILD/deb" || return 1
  grep '^package: ' "$BUILD/deb.log"
}

do_fuzz() {
  scripts/fuzz.sh "$FUZZ_SECONDS"
}

# The README's first command, from what a fresh clone holds: the tracked and
# the untracked-but-not-ignored files as they are in the work tree (so an
# uncommitted change is tried too), with no build/ or sandbox/ folder.
do_tour() {
  local copy rc=0 files=()
  copy="$(mktemp -d "${TMPDIR:-/tmp}/tolvar-tour.XXXXXX")"
  while IFS= read -r -d '' f; do
    [ -e "$f" ] && files+=("$f")
  done < <(git ls-files -z --cached --others --exclude-standard)
  tar -cf - "${files[@]}" | tar -xf - -C "$copy" || rc=1
  if [ $rc -eq 0 ]; then
    logged "$BUILD/tour.log" env -C "$copy" scripts/tour.sh </dev/null || rc=1
  fi
  if [ $rc -eq 0 ] && ! grep -q '^Done\.' "$BUILD/tour.log"; then
    echo "tour: finished without its closing line; see $BUILD/tour.log"
    rc=1
  fi
  [ $rc -eq 0 ] && echo "tour: ran to its end in a fresh copy ($(grep -c '^\$ tolvar-settings' "$BUILD/tour.log") commands)"
  rm -rf "$copy"
  return $rc
}

ALL_STEPS=(format native sanitize windows msi makefiles package deb fuzz tour)
STEPS=("$@")
[ ${#STEPS[@]} -gt 0 ] || STEPS=("${ALL_STEPS[@]}")
for name in "${STEPS[@]}"; do
  if [[ " ${ALL_STEPS[*]} " != *" $name "* ]]; then
    echo "test.sh: no step \"$name\"; the steps are: ${ALL_STEPS[*]}" >&2
    exit 2
  fi
done

TOTAL_START="$(date +%s)"
step setup do_setup
if [ $FAILED -ne 0 ]; then
  echo "setup failed; nothing else can run"
  exit 1
fi
for name in "${STEPS[@]}"; do
  step "$name" "do_$name"
done

echo
echo "=== summary ($(($(date +%s) - TOTAL_START))s)"
printf '%s\n' "${SUMMARY[@]}"
echo "ctest: $TESTS_PASSED passed, $TESTS_FAILED failed"
if [ $FAILED -ne 0 ]; then
  echo "test.sh: FAILED"
  exit 1
fi
echo "test.sh: all steps passed"
