#!/usr/bin/env bash
# Builds Brisvel (default preset) and starts it. Arguments go to the app (e.g. --open-window, --simulate).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target brisvel
exec build/default/src/brisvel "$@"
