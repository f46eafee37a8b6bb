#!/usr/bin/env bash
# Builds everything and runs every test through CTest, then does the same again with
# AddressSanitizer and UndefinedBehaviorSanitizer, then runs the bounded fuzz targets.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
bash "$root/scripts/setup.sh"

build_and_test() {
  local dir="$1"; shift
  cmake -S "$root" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== tests (Release)"
build_and_test "$root/build" -DCMAKE_BUILD_TYPE=Release
echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build_and_test "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DVARNOLT_SANITIZE=ON

if [ -x "$root/scripts/fuzz.sh" ]; then
  echo "== fuzzing (bounded)"
  bash "$root/scripts/fuzz.sh"
fi
echo "== all tests passed"
