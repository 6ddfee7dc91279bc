#!/usr/bin/env bash
# Fetches the RNNoise WebAssembly build that the project translates to C when the system has no
# RNNoise. Idempotent: returns at once when the verified file is already in place. Never leaves an
# unverified file where the build looks for it.
set -euo pipefail

if command -v pkg-config >/dev/null && pkg-config --exists rnnoise; then
  exit 0
fi

readonly version="0.2.1"
readonly tgz_sha256="c80b015b69701699868086a30015e5e680bee41a68df4c8ad2daed8b1bbc1173"
readonly wasm_sha256="677147b9248aedc0a00de79dc090d1ecead37c08c8bb773a790da16109d2c487"
# The same place src/Audio/RNNoise/CMakeLists.txt looks in.
readonly dest="${XDG_CACHE_HOME:-$HOME/.cache}/tlkit/rnnoise-wasm-$version"
readonly wasm="$dest/rnnoise.wasm"

has_sum() { [ -f "$2" ] && [ "$(sha256sum "$2" | cut -d' ' -f1)" = "$1" ]; }

has_sum "$wasm_sha256" "$wasm" && exit 0
rm -f "$wasm"

command -v npm >/dev/null || { echo "fetch-rnnoise: npm is needed to fetch RNNoise" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "fetch-rnnoise: fetching @jitsi/rnnoise-wasm@$version"
npm pack --silent --ignore-scripts --pack-destination "$work" "@jitsi/rnnoise-wasm@$version" >/dev/null
tgz="$work/jitsi-rnnoise-wasm-$version.tgz"
if ! has_sum "$tgz_sha256" "$tgz"; then
  echo "fetch-rnnoise: checksum mismatch for the package tarball; refusing to use it" >&2
  exit 1
fi
tar -xzf "$tgz" -C "$work" package/dist/rnnoise.wasm
if ! has_sum "$wasm_sha256" "$work/package/dist/rnnoise.wasm"; then
  echo "fetch-rnnoise: checksum mismatch for rnnoise.wasm; refusing to use it" >&2
  exit 1
fi

mkdir -p "$dest"
# Rename within the destination so that a reader never sees half a file.
cp "$work/package/dist/rnnoise.wasm" "$wasm.partial"
mv -f "$wasm.partial" "$wasm"
echo "fetch-rnnoise: $wasm"
