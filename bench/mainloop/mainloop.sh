#!/usr/bin/env bash
# The main loop's longest stall per case (bench_mainloop) on a private PipeWire session of its own, beside
# the figures in bench/mainloop/baseline.tsv.
#   bench/mainloop/mainloop.sh [build dir] [-- bench_mainloop arguments]   (default build/default)
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir="${1:-build/default}"
shift || true
[[ "${1:-}" == "--" ]] && shift
bench="$PWD/$build_dir/bench/mainloop/bench_mainloop"
[[ -x "$bench" ]] || { echo "mainloop: build $bench first (cmake --build $build_dir --target bench_mainloop)" >&2; exit 1; }
work=$(mktemp -d /tmp/brisvel-mainloop.XXXXXX)
export BRISVEL_PW_SESSION_DIR="$work/session"
cleanup() { scripts/pw-session.sh stop >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT TERM
scripts/pw-session.sh start >/dev/null
"$bench" --baseline bench/mainloop/baseline.tsv "$@"
