#!/usr/bin/env bash
# Builds the program (Release, into build/) when its sources changed, then runs it
# with this script's own arguments.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
if [ ! -f "$root/build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$root/build" --target varnolt -j "$(nproc)" >/dev/null
exec "$root/build/varnolt" "$@"
