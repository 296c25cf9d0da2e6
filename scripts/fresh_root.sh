#!/usr/bin/env bash
# Makes a fresh, minimal Debian root in DIR with debootstrap (as root), from the mirror
# this machine's own apt sources name, for trying the pack as a new user would. A root
# made before is kept (delete DIR for a new one). Prints nothing but errors.
#   scripts/fresh_root.sh DIR [SUITE]
set -euo pipefail
root="${1:?usage: scripts/fresh_root.sh DIR [SUITE]}"
suite="${2:-bookworm}"
[ "$(id -u)" -eq 0 ] || { echo "fresh_root.sh: run as root (debootstrap)" >&2; exit 1; }
[ -x "$root/bin/bash" ] && [ -e "$root/.fresh-root-complete" ] && exit 0

# The first mirror the sources list for this suite (deb822 .sources files, then sources.list).
mirror=$(
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -r "$f" ] || continue
      awk -v suite="$suite" '
        /^[[:space:]]*$/ { if (uris != "" && suites ~ ("(^| )" suite "( |$)")) print uris; uris = ""; suites = ""; next }
        /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); split($0, u, " "); uris = u[1] }
        /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
        END { if (uris != "" && suites ~ ("(^| )" suite "( |$)")) print uris }' "$f"
    done
    if [ -r /etc/apt/sources.list ]; then
      awk -v suite="$suite" '$1 == "deb" && $3 == suite { print $2 }' /etc/apt/sources.list
    fi
  } | head -n 1)
[ -n "$mirror" ] || { echo "fresh_root.sh: no apt source of this machine names $suite" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "fresh_root.sh: needs debootstrap (apt-get install debootstrap)" >&2; exit 1; }

rm -rf "$root"
mkdir -p "$root"
debootstrap --variant=minbase "$suite" "$root" "$mirror" >/dev/null
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
touch "$root/.fresh-root-complete"
