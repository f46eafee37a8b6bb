# shellcheck shell=bash
# Sourced by the benchmark scripts: keep_utf8 passes on, of the NUL-separated file names on its
# standard input (relative to the working folder), those of files that are valid UTF-8 only,
# NUL-separated, and tells on standard error how many it kept and left out. The program refuses
# any other text, and that would end its run.
keep_utf8() {
  if command -v python3 >/dev/null 2>&1; then
    python3 -c '
import sys
kept = rejected = 0
out = sys.stdout.buffer
for name in sys.stdin.buffer.read().split(b"\0"):
    if not name:
        continue
    with open(name, "rb") as f:
        data = f.read()
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        rejected += 1
        continue
    kept += 1
    out.write(name + b"\0")
print(f"sources: {kept} files kept, {rejected} left out (not valid UTF-8)", file=sys.stderr)
'
  else
    local kept=0 rejected=0 name
    while IFS= read -r -d '' name; do
      if iconv -f UTF-8 -t UTF-8 "$name" >/dev/null 2>&1; then
        printf '%s\0' "$name"
        kept=$((kept + 1))
      else
        rejected=$((rejected + 1))
      fi
    done
    echo "sources: $kept files kept, $rejected left out (not valid UTF-8)" >&2
  fi
}
