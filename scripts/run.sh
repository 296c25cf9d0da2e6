#!/usr/bin/env bash
# Sets up, builds and runs a program of the pack: dravint (default) or newsview; or
# builds the web page and serves it (web).
set -euo pipefail
cd "$(dirname "$0")/.."
program="${1:-dravint}"
case "$program" in
  dravint|newsview) ;;
  web)
    # The web page, built and served on this machine alone (PORT, default 8000).
    port="${PORT:-8000}"
    [[ "$port" =~ ^[0-9]{1,5}$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] ||
      { echo "PORT must be a port number (1-65535), not '$port'" >&2; exit 2; }
    scripts/build_web.sh
    echo "== serving the web page at http://127.0.0.1:$port/ (Ctrl+C stops)" >&2
    exec /usr/bin/python3 scripts/serve_web.py build-web/site "$port" ;;
  *) echo "usage: scripts/run.sh [dravint|newsview|web]" >&2; exit 2 ;;
esac
scripts/setup.sh run
if [ -x build/dravint ] && [ -x build/newsview ]; then
  echo "== building the programs in build/ (only what changed)" >&2
else
  echo "== building dravint and newsview in build/ (the first build takes a few minutes on two cores)" >&2
fi
scripts/build.sh >&2
echo "== running $program" >&2
case "$program" in
  dravint) exec build/dravint ;;
  newsview) cd newsview && exec ../build/newsview ;;
esac
