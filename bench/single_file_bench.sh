#!/usr/bin/env bash
# Single-file benchmark: varnolt rewriting one large file in place, for its peak memory against
# the size of the file, and perl applying the same rules in byte mode to a copy of it.
#
# The file is made from this machine's own sources: the C/C++ headers of /usr/include (*.h,
# *.hpp) that are valid UTF-8, concatenated, repeated until the file holds SIZE_MB MiB, and cut
# at the first line end from there on. It is named headers.h, an extension varnolt takes.
#
# Each measured command runs under /usr/bin/time -v on a fresh copy of the file, written and
# synced just before:
#   perl     perl -0777 -pi in byte mode, one s///g per rule in rule order
#   varnolt  varnolt --in-place with --path the file
# The files perl and varnolt leave must be identical (cmp), and varnolt must report the file
# updated exactly when perl changed it, else the run fails.
#
# It prints the size of the file, the wall clock time, CPU time and peak resident set size of
# each command, and their peak RSS divided by the size of the file.
#
# The rules are bench/whole_run_rules/legacy-modern.sdl, the rules of bench/whole_run_bench.sh;
# perl gets them translated rule by rule (bench/lib_rules_perl.sh).
#
# Usage: bench/single_file_bench.sh [SCRATCH_PARENT]
#   SCRATCH_PARENT  folder under which the scratch folder is made (default $TMPDIR, else /tmp);
#                   it needs room for three copies of the file. The scratch folder is removed
#                   at the end unless KEEP=1
# Environment:
#   VARNOLT  the program (default build/varnolt of this checkout)
#   SIZE_MB  the size of the file in MiB, before it is cut at a line end (default 250)
#   KEEP=1   keep the scratch folder
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=bench/lib_bench.sh
. "$here/lib_bench.sh"
size_mb=${SIZE_MB:-250}


[[ "$size_mb" =~ ^[1-9][0-9]*$ ]] || fail "SIZE_MB must be a positive whole number, not '$size_mb'"
[ -x "$varnolt" ] || fail "no program at $varnolt (build it, or set VARNOLT=path)"
varnolt=$(cd "$(dirname "$varnolt")" && pwd)/$(basename "$varnolt")

# ---- what the benchmark needs --------------------------------------------------------------
need_gnu_time
need_tools perl cmp xargs find sort cat cp stat truncate sync nproc "python3|iconv"
[ -d /usr/include ] || fail "/usr/include does not exist"

begin_bench "single-file benchmark" varnolt-single-file "${1:-}"

# ---- the file ------------------------------------------------------------------------------
# Regular files only (a link would add its header twice), in a fixed order, so that the same
# machine makes the same file.
(cd / && find usr/include -type f \( -name '*.h' -o -name '*.hpp' \) -print0) |
  sort -z | (cd / && keep_utf8) > "$scratch/sources"
[ -s "$scratch/sources" ] || fail "no valid UTF-8 headers under /usr/include"
(cd / && xargs -0 -a "$scratch/sources" cat) > "$scratch/headers.once"
once_bytes=$(stat -c %s "$scratch/headers.once")
[ "$once_bytes" -gt 0 ] || fail "the headers under /usr/include are empty"

base="$scratch/base.h"
target=$((size_mb * 1048576))
copies=0
: > "$base"
while [ "$(stat -c %s "$base")" -lt "$target" ]; do
  cat "$scratch/headers.once" >> "$base"
  copies=$((copies + 1))
done
rm "$scratch/headers.once"
# The end of the line that holds the last of the first $target bytes.
cut_at=$(perl -e '
  open(my $f, "<", $ARGV[0]) or die "$ARGV[0]: $!\n";
  seek($f, $ARGV[1] - 1, 0) or die "$ARGV[0]: $!\n";
  my $line = <$f>;
  print $ARGV[1] - 1 + length($line);
' "$base" "$target")
truncate -s "$cut_at" "$base"
file_bytes=$(stat -c %s "$base")
file_mib=$(awk -v b="$file_bytes" 'BEGIN { printf "%.1f", b / 1048576 }')
once_mib=$(awk -v b="$once_bytes" 'BEGIN { printf "%.1f", b / 1048576 }')
echo "file: $file_bytes bytes ($file_mib MiB): $once_mib MiB of headers, copies: $copies, cut at a line end (SIZE_MB=$size_mb)"
[ "$size_mb" -ge 250 ] || echo "note: the file is smaller than 250 MiB; the figures say less of a large file"

# Every measured command runs on $work, a fresh copy of the base file.
mkdir "$scratch/work"
work="$scratch/work/headers.h"

fresh_copy() {
  rm -f "$work"
  cp "$base" "$work"
  sync
}

# ---- the rules, for perl -------------------------------------------------------------------
rules_to_perl "$rules_file"
echo "rules: $((regex_rules + replace_rules)) ($regex_rules regex, $replace_rules replace) from ${rules_file#"$root"/}"

# ---- measuring -----------------------------------------------------------------------------
declare -A rss_kib
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "inf" }'; }
# measure NAME OUTPUT COMMAND...: runs COMMAND with its standard output to OUTPUT under GNU time
# -v, and prints its wall clock time, CPU time and peak resident set size, its own and that of
# the children it waits for; fails when the command fails.
measure() {
  local name=$1 output=$2
  shift 2
  local status=0
  /usr/bin/time -v -o "$scratch/time.$name" "$@" > "$output" || status=$?
  [ "$status" -eq 0 ] || fail "$name exited with status $status"
  local wall u s kib
  read -r wall u s kib < <(awk -F': ' '
    /Elapsed \(wall clock\) time/ { n = split($NF, p, ":"); w = 0; for (i = 1; i <= n; i++) w = w * 60 + p[i] }
    /User time \(seconds\)/ { u = $NF }
    /System time \(seconds\)/ { s = $NF }
    /Maximum resident set size \(kbytes\)/ { m = $NF }
    END { printf "%.2f %.2f %.2f %d\n", w, u, s, m }' "$scratch/time.$name")
  rss_kib[$name]=$kib
  printf '%-8s wall %7.2f s   cpu %7.2f s (user %6.2f, sys %6.2f)   peak RSS %7.1f MiB\n' \
    "$name" "$wall" "$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')" "$u" "$s" \
    "$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')"
}

echo
fresh_copy
measure "perl" /dev/null perl -0777 -pi -e "$perl_program" "$work"
mv "$work" "$scratch/perl.h"
perl_changed=1
cmp -s "$base" "$scratch/perl.h" && perl_changed=0
echo "         perl changed the file: $([ "$perl_changed" -eq 1 ] && echo yes || echo no)"

fresh_copy
measure "varnolt" "$scratch/varnolt.out" "$varnolt" --path "$work" --rules-dir "$rules_dir" --from legacy --to modern \
  --in-place
grep -q '^Migration path: legacy -> modern using ' "$scratch/varnolt.out" || fail "varnolt: no migration path line"
updated=$(grep -c "^Updated: " "$scratch/varnolt.out" || true)
if ! cmp "$scratch/perl.h" "$work" >&2; then
  keep_scratch
  fail "varnolt and perl left different files (cmp $scratch/perl.h $work)"
fi
[ "$updated" -eq "$perl_changed" ] || fail "varnolt reported $updated files updated, perl changed $perl_changed"
echo "         identical to perl's file"
rm -f "$work"

echo
echo "peak RSS / file size: varnolt $(ratio "$((rss_kib[varnolt] * 1024))" "$file_bytes"), perl $(ratio "$((rss_kib[perl] * 1024))" "$file_bytes")"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
