# shellcheck shell=bash
# Sourced by the benchmark scripts: the scratch folder a run works in.

# make_scratch PARENT NAME: makes PARENT if need be and a fresh folder NAME.XXXXXX in it, sets
# scratch to its path, and removes it when the script ends, unless KEEP=1, which keeps it.
make_scratch() {
  mkdir -p "$1"
  scratch=$(mktemp -d "$1/$2.XXXXXX")
  if [ "${KEEP:-0}" = 1 ]; then
    keep_scratch
  else
    trap 'rm -rf "$scratch"' EXIT
  fi
}

# keep_scratch: keeps the scratch folder when the script ends, and says where it is; for a
# run that failed, so that what it left can be looked at.
keep_scratch() {
  KEEP=1
  trap 'echo "scratch folder kept: $scratch" >&2' EXIT
}
