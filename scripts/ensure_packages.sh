#!/usr/bin/env bash
# Installs the Debian packages that playing (play) or building and testing
# everything (check) needs, when missing. One package query for all of them.
#
# While another process holds the package manager's lock (another apt-get,
# or the machine's own automatic updates), each apt-get is tried again every
# few seconds, for up to PACKAGE_LOCK_WAIT seconds (600 when not set), with
# one line saying what it waits for; only a lock still held then fails.
# Usage: scripts/ensure_packages.sh [play|check]
set -euo pipefail
if [ $# -gt 1 ] || { [ $# -eq 1 ] && [ "$1" != play ] && [ "$1" != check ]; }; then
  echo "usage: scripts/ensure_packages.sh [play|check]  (play when not given)" >&2
  exit 2
fi
lock_wait=${PACKAGE_LOCK_WAIT:-600}
if ! [[ $lock_wait =~ ^[0-9]+$ ]]; then
  echo "scripts/ensure_packages.sh: PACKAGE_LOCK_WAIT must be a number of seconds, not '$lock_wait'" >&2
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
  as_root=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  as_root=(sudo)
else
  echo "These packages are missing: ${missing[*]}" >&2
  echo "Install them as root, then run this again:" >&2
  echo "  sudo sh -c '$install'" >&2
  exit 1
fi

# Runs apt-get with these arguments as root. A lock of the package manager
# that another process holds (apt says "Could not get lock <file>. It is
# held by process <pid> (<name>)") is waited for, until `deadline`; any
# other failure is apt-get's own, with its messages and exit code.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
deadline=$((SECONDS + lock_wait))
apt_get() {
  local said=false status held
  while :; do
    status=0
    "${as_root[@]}" env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get "$@" 2>"$errors" || status=$?
    held=$(sed -nE -e 's/^E: Could not get lock ([^ ]+)\. It is held by (process [0-9]+.*)$/\1 is held by \2/p' \
                   -e 's/^E: Could not get lock ([^ ]+) - .*\((11|13): .*$/\1 is held by another process/p' \
                   "$errors" | head -1)
    if [ "$status" -eq 0 ] || [ -z "$held" ]; then
      cat "$errors" >&2
      return "$status"
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "scripts/ensure_packages.sh: gave up waiting for the package manager after $lock_wait s: $held." \
           "Run this again once it is done (or set PACKAGE_LOCK_WAIT to wait longer)." >&2
      return 1
    fi
    if ! $said; then
      echo "Waiting up to $((deadline - SECONDS)) s for the package manager: $held" >&2
      said=true
    fi
    local left=$((deadline - SECONDS))
    sleep $((left < 3 ? left : 3))
  done
}

echo "Installing: ${missing[*]}"
apt_get update -qq
apt_get install -y -qq "${missing[@]}" >/dev/null
