#!/usr/bin/env bash
# Installs what building, running and testing need, from Debian's packages.
# Run as root.  Does nothing when everything is there already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev googletest libasio-dev libcli11-dev
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix mingw-w64-tools
  wine wine64
  socat python3 python3-pytest python3-prometheus-client
  libfuse3-dev fuse3
  logrotate
  xvfb xdotool imagemagick x11-utils
  zip
)

# One look at the package database for all of them ("ii": installed); a
# look per package took seconds.
# dpkg-query fails when it knows a package not at all, which is no error here.
installed=" $({ dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null ||
  true; } | awk '$2 == "ii" { printf "%s ", $1 }') "
missing=()
for package in "${packages[@]}"; do
  [[ "$installed" == *" $package "* ]] || missing+=("$package")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
