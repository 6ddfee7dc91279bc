#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs the whole test suite.
# Extra arguments go to cmake's configure step (e.g. -DTLK_WERROR=ON).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TLK_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh" --with-browser
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${TLK_BUILD_TYPE:-RelWithDebInfo}" "$@"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
