#!/usr/bin/env bash
# Installs the Debian packages that playing (play) or building and testing
# everything (check) needs, when missing. One package query for all of them.
# Usage: scripts/ensure_packages.sh [play|check]
set -euo pipefail
if [ $# -gt 1 ] || { [ $# -eq 1 ] && [ "$1" != play ] && [ "$1" != check ]; }; then
  echo "usage: scripts/ensure_packages.sh [play|check]  (play when not given)" >&2
  exit 2
fi

packages=(g++ cmake ninja-build pkg-config freeglut3-dev libglew-dev libgl-dev libglu1-mesa-dev libx11-dev
          console-data)
if [ "${1:-play}" = check ]; then
  packages+=(libgtest-dev xvfb xauth xdotool x11-apps x11-utils libgl1-mesa-dri clang libclang-rt-14-dev
             x11-xserver-utils evilwm twm xfonts-base xfonts-75dpi)
fi

# Installed packages print "ii"; unknown ones print nothing (and an error).
installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  if ! grep -q "^$p ii" <<<"$installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

install="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  echo "Installing: ${missing[*]}"
  sudo apt-get update -qq
  sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "These packages are missing: ${missing[*]}" >&2
  echo "Install them as root, then run this again:" >&2
  echo "  sudo sh -c '$install'" >&2
  exit 1
fi
