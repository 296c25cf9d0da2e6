#!/usr/bin/env bash
# Sets up, builds and runs a program of the pack: dravint (default) or newsview.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh >/dev/null
program="${1:-dravint}"
case "$program" in
  dravint) exec build/dravint ;;
  newsview) cd newsview && exec ../build/newsview ;;
  *) echo "usage: scripts/run.sh [dravint|newsview]" >&2; exit 2 ;;
esac
