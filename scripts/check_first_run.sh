#!/usr/bin/env bash
# Tries the README's run command as a newcomer would: on a fresh, minimal Debian root
# (debootstrap, from this machine's mirror), a clone of this commit runs scripts/run.sh
# with a key script on standard input, first as root (which installs what is missing),
# then as an ordinary user in a clone of their own. Both must end with exit code 0 and
# the application file; the user's newsview FILE, named from their home, shows that file.
# As root, with network to the mirror.
#   scripts/check_first_run.sh          (FRESH_ROOT caches the pristine root between runs)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "check_first_run.sh: run as root (debootstrap and chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || scripts/setup.sh package

pristine="${FRESH_ROOT:-/var/tmp/kelwarn-fresh-root}"
work="$(mktemp -d /var/tmp/kelwarn-first-run.XXXXXX)"
root="$work/root"
cleanup() {
  for m in dev/pts dev proc; do umount "$root/$m" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

echo "== a fresh Debian root (kept in $pristine for the next run)" >&2
scripts/fresh_root.sh "$pristine"
cp -a "$pristine" "$root"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"

# The commit as a newcomer gets it: a clone, nothing built.
git clone -q --no-hardlinks "$PWD" "$root/root/kelwarn"
git -C "$root/root/kelwarn" checkout -q "$(git rev-parse HEAD)"
keys='{wait 3000}{Esc}{idle}neo{Enter}n{Enter}real name{Enter}m{Enter}neo@example.org{Enter}a{Enter}b{Enter}c{Enter}'

echo "== as root: scripts/run.sh (installs what is missing, builds, runs dravint)" >&2
start=$(date +%s)
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  /bin/bash -c "cd /root/kelwarn && printf '%s' '$keys' | scripts/run.sh > /root/run.out 2> /root/run.err" \
  || { tail -n 30 "$root/root/run.err"; echo "scripts/run.sh as root failed" >&2; exit 1; }
grep -q "alias      : NEO" "$root/root/kelwarn/NEO.app" || { echo "no application file from the root run" >&2; exit 1; }
grep -q "NEO.app" "$root/root/run.out" || { echo "the end screen does not name NEO.app" >&2; exit 1; }
echo "   root run: $(( $(date +%s) - start )) s, exit 0, NEO.app written" >&2

echo "== as a user: scripts/run.sh in a clone of their own" >&2
start=$(date +%s)
chroot "$root" /bin/bash -c "id newcomer >/dev/null 2>&1 || useradd -m newcomer"
git clone -q --no-hardlinks "$PWD" "$root/home/newcomer/kelwarn"
git -C "$root/home/newcomer/kelwarn" checkout -q "$(git rev-parse HEAD)"
chroot "$root" /bin/chown -R newcomer:newcomer /home/newcomer/kelwarn
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin LANG=C.UTF-8 /bin/su newcomer -s /bin/bash -c \
  "cd ~/kelwarn && printf '%s' '$keys' | scripts/run.sh > ~/run.out 2> ~/run.err" \
  || { tail -n 30 "$root/home/newcomer/run.err"; echo "scripts/run.sh as a user failed" >&2; exit 1; }
grep -q "alias      : NEO" "$root/home/newcomer/kelwarn/NEO.app" || { echo "no application file from the user run" >&2; exit 1; }
echo "   user run: $(( $(date +%s) - start )) s, exit 0, NEO.app written" >&2
# A file of the user's, named from their own folder: newsview shows it, not the news.
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin LANG=C.UTF-8 /bin/su newcomer -s /bin/bash -c \
  "cd ~ && mkdir -p art && printf 'a file of my own\r\n\032' > art/mine.ans &&
   printf '{idle}' | kelwarn/scripts/run.sh newsview art/mine.ans > ~/news.out 2> ~/news.err; [ \$? -eq 124 ]" \
  || { tail -n 5 "$root/home/newcomer/news.err"; echo "scripts/run.sh newsview FILE failed" >&2; exit 1; }
grep -q "a file of my own" "$root/home/newcomer/news.out" || { echo "scripts/run.sh newsview FILE did not show FILE" >&2; exit 1; }
echo "   scripts/run.sh newsview FILE shows the user's file" >&2
echo "the README's run command works on a fresh Debian root, as root and as a user"
