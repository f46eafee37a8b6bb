#!/usr/bin/env bash
# Builds every libFuzzer target fuzz/<name>_fuzz.cpp with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (CMake option VARNOLT_FUZZ, build folder build-fuzz), then runs
# each for a bounded time. Fails when a target finds a crash, a sanitizer report, a leak or a
# hang; the input that caused it is kept in build-fuzz/artifacts/<name>/ and the log in
# build-fuzz/<name>.log.
#
# Each target's growing corpus lives in build-fuzz/corpus/<name>/ (never committed); the
# seeds in fuzz/corpus/<name without _fuzz>/, when present, are read as well.
# FUZZ_SECONDS (default 30) bounds each run; JOBS (default: all processors) the build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
seconds="${FUZZ_SECONDS:-30}"
jobs="${JOBS:-$(nproc)}"

shopt -s nullglob
sources=("$root"/fuzz/*_fuzz.cpp)
if [ ${#sources[@]} -eq 0 ]; then
  echo "fuzz: no targets in fuzz/"
  exit 0
fi
if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "fuzz: clang is missing (scripts/setup.sh installs clang and libclang-rt-14-dev)" >&2
  exit 1
fi

names=()
for src in "${sources[@]}"; do
  names+=("$(basename "$src" .cpp)")
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DVARNOLT_FUZZ=ON -DVARNOLT_TESTS=OFF -DVARNOLT_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${names[@]}"

failed=()
for name in "${names[@]}"; do
  corpus="$build/corpus/$name"
  artifacts="$build/artifacts/$name"
  log="$build/$name.log"
  mkdir -p "$corpus" "$artifacts"
  dirs=("$corpus")
  seeds="$root/fuzz/corpus/${name%_fuzz}"
  [ -d "$seeds" ] && dirs+=("$seeds")
  echo "fuzz: $name for ${seconds} s"
  if UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      "$build/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "${dirs[@]}" >"$log" 2>&1; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    echo "fuzz: $name found nothing in ${runs:-?} runs"
  else
    echo "fuzz: $name FAILED; the end of $log:" >&2
    tail -n 40 "$log" >&2
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failures in ${failed[*]}; inputs in $build/artifacts/" >&2
  exit 1
fi
