# shellcheck shell=bash
# Sourced by the benchmark scripts: checks for the tools they need. Both call the sourcing
# script's fail when something is missing.

# need_gnu_time: makes sure /usr/bin/time (GNU time) is there, installing the Debian package
# 'time' when it is missing and this is the superuser with apt-get.
need_gnu_time() {
  if [ ! -x /usr/bin/time ]; then
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
      echo "installing the 'time' package (GNU time) ..." >&2
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null 2>&1 ||
        { apt-get update -qq >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null; }
    fi
    [ -x /usr/bin/time ] || fail "/usr/bin/time (GNU time, Debian package 'time') is missing"
  fi
}

# need_tools TOOL...: each TOOL must be a command; "a|b" is met by either of a and b.
need_tools() {
  local missing=() tool alternative found
  for tool in "$@"; do
    found=0
    for alternative in ${tool//|/ }; do
      command -v "$alternative" >/dev/null 2>&1 && found=1
    done
    [ "$found" -eq 1 ] || missing+=("${tool//|/ or }")
  done
  [ ${#missing[@]} -eq 0 ] || fail "missing tools: ${missing[*]}"
}
