#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/*_fuzz.cpp) with clang and runs each
# for the given number of seconds (default 20) against a copy of its seed
# corpus tests/fuzz/<name>/, so the repository's corpus stays as it is.
# A crash leaves its input in build/fuzz-artifacts/ and fails the script.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_EACH="${1:-20}"
BUILD="$ROOT/build/fuzz"
ARTIFACTS="$ROOT/build/fuzz-artifacts"
JOBS="$(nproc)"

shopt -s nullglob
sources=("$ROOT"/tests/fuzz/*_fuzz.cpp)
if [ ${#sources[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets in tests/fuzz"
  exit 0
fi

mkdir -p "$BUILD"
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVAR_FUZZ=ON -DTOLVAR_BUILD_TESTS=OFF >"$BUILD/configure.log" 2>&1 ||
  { cat "$BUILD/configure.log"; exit 1; }
targets=()
for src in "${sources[@]}"; do
  targets+=("$(basename "$src" .cpp)")
done
ninja -C "$BUILD" -j"$JOBS" "${targets[@]}"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$ARTIFACTS"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# All targets run at once; each gets one worker, so the wall time is about
# SECONDS_EACH whatever the number of targets.
pids=()
for name in "${targets[@]}"; do
  corpus="$WORK/$name"
  mkdir -p "$corpus"
  seeds="$ROOT/tests/fuzz/${name%_fuzz}"
  if [ -d "$seeds" ]; then
    cp -R "$seeds/." "$corpus/"
  fi
  args=(-max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$ARTIFACTS/$name-")
  dict="$ROOT/tests/fuzz/${name%_fuzz}.dict"
  if [ -f "$dict" ]; then
    args+=(-dict="$dict")
  fi
  echo "fuzz: $name for ${SECONDS_EACH}s, $(find "$corpus" -type f | wc -l) seed files"
  "$BUILD/fuzz/$name" "${args[@]}" "$corpus" >"$WORK/$name.log" 2>&1 &
  pids+=($!)
done

failed=()
for i in "${!targets[@]}"; do
  name="${targets[$i]}"
  if wait "${pids[$i]}"; then
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$WORK/$name.log" | grep -o '[0-9]*$' || true)"
    echo "fuzz: $name passed (${runs:-?} runs)"
  else
    echo "fuzz: $name FAILED; last lines of its log:"
    tail -n 40 "$WORK/$name.log"
    cp "$WORK/$name.log" "$ARTIFACTS/$name.log"
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failed: ${failed[*]} (inputs and logs in $ARTIFACTS)"
  exit 1
fi
