#!/usr/bin/env bash
# Builds the Debian package: a release build installed under /usr (so the expected executable path of the
# build settings is /usr/bin/brisvel, where the package puts it). Prints the path of the .deb.
#   scripts/package-deb.sh [build dir]      (default build/deb)
# Install:   sudo apt install ./build/deb/brisvel_<version>_amd64.deb
# Uninstall: sudo apt remove brisvel
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build/deb}"
scripts/install-deps.sh
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DBRISVEL_EXPECTED_EXECUTABLE=/usr/bin/brisvel -DBRISVEL_BUILD_TESTS=OFF -DBRISVEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --target brisvel
(cd "$build_dir" && cpack -G DEB >/dev/null)
ls -1 "$build_dir"/brisvel_*.deb
