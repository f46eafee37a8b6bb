#!/usr/bin/env bash
# Whole-program benchmark: varnolt rewriting a real source tree in place, against reading the
# tree (cat of every file) and against perl applying the same rules in byte mode.
#
# The tree is made from this machine's own sources: the C/C++ headers of /usr/include (*.h,
# *.hpp) and the Python files of /usr/lib/python3* (*.py), those that are valid UTF-8 only.
# SCALE=k copies them k times, under part1 ... partk, so that the peak memory of two runs can
# be compared against the size of the tree.
#
# Each measured command runs on a fresh copy of the tree, written and synced just before:
#   cat            cat of every file, to /dev/null
#   perl           perl -0777 -pi in byte mode, one s///g per rule in rule order, through xargs,
#                  pinned to core CORE
#   varnolt 1 core varnolt --in-place pinned to core CORE (taskset)
#   varnolt all    varnolt --in-place on every core of the machine
# The trees perl and varnolt leave must be identical (diff -r), else the run fails.
#
# The rules are bench/whole_run_rules/legacy-modern.sdl; perl gets them translated rule by rule
# (bench/lib_rules_perl.sh).
#
# Usage: bench/whole_run_bench.sh [SCRATCH_PARENT]
#   SCRATCH_PARENT  folder under which the scratch folder is made (default $TMPDIR, else /tmp);
#                   the scratch folder is removed at the end unless KEEP=1
# Environment:
#   VARNOLT  the program (default build/varnolt of this checkout)
#   SCALE    how many copies of the sources the tree holds (default 1)
#   CORE     the core of the one-core runs (default 0)
#   KEEP=1   keep the scratch folder
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=bench/lib_bench.sh
. "$here/lib_bench.sh"
scale=${SCALE:-1}
core=${CORE:-0}
extensions=.h,.hpp,.py

[[ "$scale" =~ ^[1-9][0-9]*$ ]] || fail "SCALE must be a positive whole number, not '$scale'"
[[ "$core" =~ ^[0-9]+$ ]] || fail "CORE must be a core number, not '$core'"
[ -x "$varnolt" ] || fail "no program at $varnolt (build it, or set VARNOLT=path)"
varnolt=$(cd "$(dirname "$varnolt")" && pwd)/$(basename "$varnolt")

# ---- what the benchmark needs --------------------------------------------------------------
need_gnu_time
need_tools perl taskset diff xargs find tar cp sync nproc "python3|iconv"
cores=$(nproc)
[ "$core" -lt "$cores" ] || fail "CORE=$core, but this machine has $cores cores"

begin_bench "whole-run benchmark" varnolt-whole-run "${1:-}"

# ---- the tree ------------------------------------------------------------------------------
source_roots=()
[ -d /usr/include ] && source_roots+=(usr/include)
for d in /usr/lib/python3*; do [ -d "$d" ] && source_roots+=("${d#/}"); done
[ ${#source_roots[@]} -gt 0 ] || fail "neither /usr/include nor /usr/lib/python3* exists"

# Regular files only (no links: perl -i would replace a link by a file, varnolt writes through it).
(cd / && find "${source_roots[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.py' \) -print0) |
  sort -z | (cd / && keep_utf8) > "$scratch/sources"

base="$scratch/base"
for ((k = 1; k <= scale; k++)); do
  mkdir -p "$base/part$k"
  tar -C / --null -T "$scratch/sources" -cf - | tar -C "$base/part$k" -xf -
done
(cd "$base" && find . -type f -print0 | sort -z) > "$scratch/relative"
tree_files=$(tr -cd '\0' < "$scratch/relative" | wc -c)
tree_bytes=$(find "$base" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%d", s }')
tree_mb=$(awk -v b="$tree_bytes" 'BEGIN { printf "%.1f", b / 1e6 }')
echo "tree: $tree_files files, $tree_mb MB (SCALE=$scale)"
[ "$tree_bytes" -ge 100000000 ] || echo "note: the tree is smaller than 100 MB; raise SCALE for a meaningful run"

# Every measured command runs in $work, a fresh copy of the base tree; $scratch/relative names
# its files.
work="$scratch/work"

fresh_copy() {
  rm -rf "$work"
  cp -a "$base" "$work"
  sync
}

# ---- the rules, for perl -------------------------------------------------------------------
rules_to_perl "$rules_file"
printf '%s\n' "$perl_program" > "$scratch/rules.pl"
echo "rules: $((regex_rules + replace_rules)) ($regex_rules regex, $replace_rules replace) from ${rules_file#"$root"/}"

# ---- measuring -----------------------------------------------------------------------------
declare -A wall cpu rss
# measure NAME OUTPUT COMMAND...: runs COMMAND in $work with its standard output to OUTPUT;
# takes its wall clock (bash's clock), CPU time and peak resident set size, its own and that of
# the children it waits for (GNU time); fails when the command fails.
measure() {
  local name=$1 output=$2
  shift 2
  local start end status=0
  start=$EPOCHREALTIME
  (cd "$work" && exec /usr/bin/time -f '%U %S %M' -o "$scratch/time.$name" "$@" > "$output") || status=$?
  end=$EPOCHREALTIME
  [ "$status" -eq 0 ] || fail "$name exited with status $status"
  local u s kib
  read -r u s kib < <(tail -n 1 "$scratch/time.$name")
  wall[$name]=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  cpu[$name]=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')
  rss[$name]=$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')
  printf '%-15s wall %7.3f s   cpu %7.2f s (user %6.2f, sys %6.2f)   peak RSS %7.1f MiB\n' \
    "$name" "${wall[$name]}" "${cpu[$name]}" "$u" "$s" "${rss[$name]}"
}

varnolt_run=("$varnolt" --path "$work" --rules-dir "$rules_dir" --from legacy --to modern
             --extensions "$extensions" --in-place)

# The tree varnolt left must be perl's, and the files it reports as updated those perl changed.
check_against_perl() {
  local name=$1
  grep -q '^Migration path: legacy -> modern using ' "$scratch/varnolt.out" || fail "$name: no migration path line"
  local updated
  updated=$(grep -c '^Updated: ' "$scratch/varnolt.out" || true)
  if ! diff -r "$scratch/perl" "$work" > "$scratch/diff.$name"; then
    echo "$name and perl left different trees; first differences:" >&2
    head -n 40 "$scratch/diff.$name" >&2
    keep_scratch
    fail "$name: trees differ (diff -r $scratch/perl $work)"
  fi
  [ "$updated" -eq "$perl_changed" ] || fail "$name reported $updated files updated, perl changed $perl_changed"
  echo "                identical to perl's tree; $updated files updated"
}

echo
fresh_copy
measure "cat" /dev/null xargs -0 -a "$scratch/relative" cat

fresh_copy
measure "perl" /dev/null taskset -c "$core" xargs -0 -a "$scratch/relative" perl -0777 -pi -e "$perl_program"
mv "$work" "$scratch/perl"
perl_changed=$(diff -rq "$base" "$scratch/perl" | grep -c '^Files ' || true)
echo "                $perl_changed files changed"

fresh_copy
measure "varnolt 1 core" "$scratch/varnolt.out" taskset -c "$core" "${varnolt_run[@]}"
check_against_perl "varnolt 1 core"

fresh_copy
measure "varnolt all" "$scratch/varnolt.out" "${varnolt_run[@]}"
check_against_perl "varnolt all"
rm -rf "$work"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "inf" }'; }
echo
echo "ratios                        wall    cpu"
show_ratio() {
  printf '  %-28s %6s %6s\n' "$1 / $2" "$(ratio "${wall[$1]}" "${wall[$2]}")" "$(ratio "${cpu[$1]}" "${cpu[$2]}")"
}
show_ratio "varnolt 1 core" "cat"
show_ratio "perl" "varnolt 1 core"
show_ratio "varnolt 1 core" "varnolt all"
echo "peak memory of varnolt: ${rss[varnolt 1 core]} MiB on 1 core, ${rss[varnolt all]} MiB on all cores ($tree_mb MB tree)"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
