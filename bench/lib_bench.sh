# shellcheck shell=bash
# Sourced first by each benchmark script, with `here` set to the bench folder: the paths every
# benchmark uses, its fail, and the other helpers.

# shellcheck disable=SC2154  # here is set by the sourcing script
root=$(cd "$here/.." && pwd)
# shellcheck disable=SC2034  # these are the sourcing script's
rules_dir="$here/whole_run_rules"
# shellcheck disable=SC2034
rules_file="$rules_dir/legacy-modern.sdl"
# shellcheck disable=SC2034
varnolt=${VARNOLT:-$root/build/varnolt}

# fail MESSAGE...: ends the benchmark, naming the script.
fail() {
  echo "$(basename "$0" .sh): FAILED: $*" >&2
  exit 1
}

# begin_bench TITLE STEM [PARENT]: the C locale, no perl settings from the environment, the
# scratch folder (named from STEM, under PARENT, else $TMPDIR, else /tmp), and the opening lines.
begin_bench() {
  export LC_ALL=C
  unset PERL_UNICODE PERL5OPT
  make_scratch "${3:-${TMPDIR:-/tmp}}" "$2"
  echo "== $1"
  echo "machine: $(nproc) cores ($(grep -m1 '^model name' /proc/cpuinfo | sed 's/.*: //')), load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "program: $varnolt"
}

# shellcheck source=bench/lib_tools.sh
. "$here/lib_tools.sh"
# shellcheck source=bench/lib_scratch.sh
. "$here/lib_scratch.sh"
# shellcheck source=bench/lib_keep_utf8.sh
. "$here/lib_keep_utf8.sh"
# shellcheck source=bench/lib_rules_perl.sh
. "$here/lib_rules_perl.sh"
