#!/usr/bin/env bash
# Installs what is missing, builds the demo and runs it; arguments go to the demo (try --help).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TLK_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${TLK_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build" --target tlkit-demo
"$build/tools/demo/tlkit-demo" "$@"
