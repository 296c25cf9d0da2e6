#!/usr/bin/env bash
# Builds the Debian package and tries it as a new user would on a clean Debian system:
# a minimal bookworm made with debootstrap (as root, network to this machine's mirror),
# the package installed with apt, both programs run from a folder with the news file.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "run as root (debootstrap and chroot)" >&2; exit 1; }
deb=$(scripts/package.sh 2>/dev/null)
root="${CLEAN_ROOT:-/tmp/kelwarn-clean-root}"
scripts/fresh_root.sh "$root"
cp "$deb" "$root/tmp/kelwarn-pack.deb"
mountpoint -q "$root/proc" || mount -t proc proc "$root/proc"
trap 'umount "$root/proc" 2>/dev/null || true' EXIT
chroot "$root" /bin/bash -euo pipefail -c '
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq /tmp/kelwarn-pack.deb man-db >/dev/null
  id tester >/dev/null 2>&1 || useradd -m tester
  su tester -c "cd ~ && printf \"{wait 3000}{Esc}{idle}neo{Enter}n{Enter}r{Enter}m{Enter}e@example.org{Enter}a{Enter}b{Enter}c{Enter}\" \
      | PC_HOST=headless dravint | grep -q NEO.app && test -s NEO.app"
  su tester -c "cd /usr/share/kelwarn-pack && printf \"{PgDn}{Esc}\" | PC_HOST=headless newsview | grep -q \"ever felt good\""
  # The host modules come with the package: the terminal host loads, and says it needs a terminal.
  su tester -c "PC_HOST=terminal dravint < /dev/null 2>&1 | grep -q \"needs a terminal on standard input\""
  su tester -c "PC_HOST=window DISPLAY=:99 dravint < /dev/null 2>&1 | grep -q \"cannot open a window\""
  man -P cat 6 dravint | grep -q "apply to join"
  man -P cat 6 newsview | grep -q "ANSI-art news"
'
echo "package $deb installs and runs on a clean Debian system"
