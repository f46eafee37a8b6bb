#!/usr/bin/env bash
# Installs, only when missing, the Debian packages that building and testing need.
# Quiet when everything is present; works as root, or through sudo otherwise.
set -euo pipefail

packages=(g++ cmake make pkg-config libpcre2-dev libcurl4-openssl-dev libzip-dev libssl-dev zlib1g-dev
          libacl1-dev libattr1-dev libgtest-dev git tar gzip openssl clang libclang-rt-14-dev unicode-data zip
          acl attr libvectorscan-dev)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "setup: missing packages (${missing[*]}) and no root rights to install them" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
if ! "${as_root[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1; then
  "${as_root[@]}" apt-get update -qq >/dev/null
  "${as_root[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
