#!/usr/bin/env bash
# Builds the Debian package and tries it as a new user would on a clean Debian system:
# a minimal bookworm made with debootstrap (as root, network to this machine's mirror),
# the package installed with apt, both programs run from a folder with the news file.
# Then Debian's own tools, installed there after the package, judge it: lintian at its
# default and pedantic levels (not one tag), the copyright file as machine-readable
# (lintian on a source package holding it), desktop-file-validate on the desktop
# entries; and the icons they name are there in every size, the installed README's
# pictures, the MIME type newsview's entry opens, and the programs load the system's
# shared libraries.
#   scripts/check_package.sh          (FRESH_ROOT caches the pristine root between runs)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "check_package.sh: run as root (debootstrap and chroot)" >&2; exit 1; }

pristine="${FRESH_ROOT:-/var/tmp/kelwarn-fresh-root}"
work="$(mktemp -d /var/tmp/kelwarn-package.XXXXXX)"
root="$work/root"
cleanup() {
  umount "$root/proc" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
step() { echo "== $1 (at $SECONDS s)" >&2; }

step "the package (scripts/package.sh)"
deb=$(scripts/package.sh 2>"$work/package.log") ||
  { tail -n 40 "$work/package.log" >&2; echo "scripts/package.sh failed" >&2; exit 1; }
step "a fresh Debian root (kept in $pristine for the next run)"
scripts/fresh_root.sh "$pristine"
cp -a "$pristine" "$root"
cp "$deb" "$root/tmp/kelwarn-pack.deb"
mount -t proc proc "$root/proc"
in_root() {  # script
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive /bin/bash -euo pipefail -c "$1"
}

step "installed with apt, both programs run"
in_root '
  apt-get update -qq && apt-get install -y -qq /tmp/kelwarn-pack.deb man-db > /tmp/apt.log 2>&1 ||
    { tail -n 30 /tmp/apt.log >&2; exit 1; }
  useradd -m tester
  su tester -c "cd ~ && printf \"{wait 3000}{Esc}{idle}neo{Enter}n{Enter}r{Enter}m{Enter}e@example.org{Enter}a{Enter}b{Enter}c{Enter}\" \
      | PC_HOST=headless dravint | grep -q NEO.app && test -s NEO.app"
  su tester -c "cd /usr/share/kelwarn-pack && printf \"{PgDn}{Esc}\" | PC_HOST=headless newsview | grep -q \"ever felt good\""
  # The host modules come with the package: the terminal host loads, and says it needs a terminal.
  su tester -c "PC_HOST=terminal dravint < /dev/null 2>&1 | grep -q \"needs a terminal on standard input\""
  su tester -c "PC_HOST=window DISPLAY=:99 dravint < /dev/null 2>&1 | grep -q \"cannot open a window\""
  man -P cat 1 dravint | grep -q "apply to join"
  man -P cat 1 newsview | grep -q "ANSI-art news"
  # Every picture the installed README shows is installed where its link points.
  cd /usr/share/doc/kelwarn-pack
  for picture in $(grep -o "](docs/[^)]*\.\(png\|webp\))" README.md | sed "s/^](//; s/)$//"); do
    [ -s "$picture" ] || { echo "the installed README shows $picture, which is not installed" >&2; exit 1; }
  done
'

step "lintian, desktop-file-validate, the icons, the shared libraries"
# A source package that holds only the copyright file: lintian reads a copyright file as
# machine-readable only there.
cat > "$root/tmp/copyright_source.sh" <<'EOF'
set -euo pipefail
mkdir -p /tmp/copyright/kelwarn-pack/debian/source
cd /tmp/copyright/kelwarn-pack
cp /usr/share/doc/kelwarn-pack/copyright debian/copyright
zcat /usr/share/doc/kelwarn-pack/changelog.gz > debian/changelog
echo "3.0 (native)" > debian/source/format
printf 'Source: kelwarn-pack\nMaintainer: %s\n\nPackage: kelwarn-pack\nArchitecture: any\nDescription: -\n -\n' \
  "$(dpkg-query -W -f='${Maintainer}' kelwarn-pack)" > debian/control
dpkg-source -b . >/dev/null 2>&1
EOF
cat > "$root/tmp/checks.sh" <<'EOF'
apt-get install -y -qq --no-install-recommends lintian desktop-file-utils > /tmp/apt.log 2>&1 ||
  { tail -n 30 /tmp/apt.log >&2; exit 1; }
fail() { echo "$1" >&2; exit 1; }
# Not one tag of any kind these levels show.
for level in --default --pedantic; do
  flag=${level#--default}
  tags=$(su tester -c "lintian $flag /tmp/kelwarn-pack.deb" 2>&1) || true
  [ -z "$tags" ] || fail "lintian at its ${level#--} level on the package:
$tags"
done
su tester -c "bash /tmp/copyright_source.sh"
tags=$(su tester -c "lintian --pedantic -C debian/copyright/dep5 /tmp/copyright/kelwarn-pack_*.dsc" 2>&1) || true
[ -z "$tags" ] || fail "the copyright file, read as machine-readable:
$tags"

# A file manager offers newsview for ANSI art: the type is in the database (put there by
# shared-mime-info's trigger), a .ans file is of it, and newsview's entry opens it with %f.
apt-get install -y -qq --no-install-recommends shared-mime-info > /tmp/apt.log 2>&1 ||
  { tail -n 30 /tmp/apt.log >&2; exit 1; }
grep -qx "text/x-ansi" /usr/share/mime/types || fail "text/x-ansi is not in the MIME database"
grep -q "^text/x-ansi:\*\.ans$" /usr/share/mime/globs || fail "*.ans is not text/x-ansi in the MIME database"
grep -qx "Exec=newsview %f" /usr/share/applications/newsview.desktop || fail "newsview's entry takes no file"
grep -qx "MimeType=text/x-ansi;" /usr/share/applications/newsview.desktop || fail "newsview's entry names no type"

for entry in dravint newsview; do
  file=/usr/share/applications/$entry.desktop
  report=$(desktop-file-validate "$file" 2>&1) && [ -z "$report" ] || fail "desktop-file-validate $file:
$report"
  icon=$(sed -n 's/^Icon=//p' "$file")
  [ -n "$icon" ] || fail "$file names no icon"
  for size in 16 22 24 32 48 64 128 256 512; do
    png=/usr/share/icons/hicolor/${size}x$size/apps/$icon.png
    file -b "$png" | grep -q "^PNG image data, $size x $size," || fail "no $size x $size icon at $png"
  done
done

# The shared libraries, found by shlibdeps: none linked into the programs from its archive.
depends=$(dpkg-query -W -f='${Depends}' kelwarn-pack)
for package in libpng16-16 zlib1g libnettle8 libstdc++6; do
  sed 's/ *([^)]*)//g; s/, */\n/g' <<< "$depends" | grep -qFx "$package" || fail "the package does not depend on $package: $depends"
done
for program in dravint newsview; do
  needed=$(objdump -p /usr/bin/$program | sed -n 's/^ *NEEDED *//p')
  for library in libpng16.so.16 libz.so.1 libnettle.so.8 libstdc++.so.6; do
    grep -qx "$library" <<< "$needed" || fail "$program does not load $library (it loads: $(echo $needed))"
  done
done
EOF
in_root 'bash -euo pipefail /tmp/checks.sh'
echo "package $deb installs and runs on a clean Debian system; lintian, desktop-file-validate: nothing to report ($SECONDS s)"
