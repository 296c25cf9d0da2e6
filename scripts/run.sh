#!/usr/bin/env bash
# Sets up, builds and runs a program of the pack: dravint (default) or newsview (with a
# FILE of the user's in place of the news file); or builds the web page and serves it (web).
set -euo pipefail
caller="$PWD"
cd "$(dirname "$0")/.."
program="${1:-dravint}"
[ $# -gt 0 ] && shift
case "$program" in
  dravint|newsview) ;;
  web)
    [ $# -eq 0 ] || { echo "usage: scripts/run.sh web (the page takes its files in the browser)" >&2; exit 2; }
    # The web page, built and served on this machine alone (PORT, default 8000).
    port="${PORT:-8000}"
    [[ "$port" =~ ^[0-9]{1,5}$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] ||
      { echo "PORT must be a port number (1-65535), not '$port'" >&2; exit 2; }
    scripts/build_web.sh
    echo "== serving the web page at http://127.0.0.1:$port/ (Ctrl+C stops)" >&2
    exec /usr/bin/python3 scripts/serve_web.py build-web/site "$port" ;;
  *) echo "usage: scripts/run.sh [dravint|newsview [FILE]|web]" >&2; exit 2 ;;
esac
# The program's own arguments (newsview FILE, --help): a file named from where run.sh was
# called still names that file once the program runs from its own folder.
args=()
files_only=false
for arg in "$@"; do
  if ! $files_only && [ "$arg" = -- ]; then
    files_only=true
  elif { $files_only || [[ "$arg" != -* ]]; } && [[ "$arg" != /* ]]; then
    arg="$caller/$arg"
  fi
  args+=("$arg")
done
scripts/setup.sh run
if [ -x build/dravint ] && [ -x build/newsview ]; then
  echo "== building the programs in build/ (only what changed)" >&2
else
  echo "== building dravint and newsview in build/ (the first build takes a few minutes on two cores)" >&2
fi
scripts/build.sh >&2
echo "== running $program" >&2
case "$program" in
  dravint) exec build/dravint "${args[@]}" ;;
  newsview) cd newsview && exec ../build/newsview "${args[@]}" ;;
esac
