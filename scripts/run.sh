#!/usr/bin/env bash
# Sets up, builds and runs a program of the pack: dravint (default) or newsview.
set -euo pipefail
cd "$(dirname "$0")/.."
program="${1:-dravint}"
case "$program" in
  dravint|newsview) ;;
  *) echo "usage: scripts/run.sh [dravint|newsview]" >&2; exit 2 ;;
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
