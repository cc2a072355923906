#!/usr/bin/env bash
# Builds the Debian package and nothing it does not hold (no tests, no
# benchmarks), one compile job per core:
#   scripts/package.sh [BUILD_DIR]     (default: build-package)
# Prints the path of the .deb it made (sigilvault_<version>-<build>_<arch>.deb).
# QV_BUILD_NUMBER in the environment sets the package revision.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-package}
jobs=$(nproc)

mkdir -p "$build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF \
  ${QV_BUILD_NUMBER:+-DQV_BUILD_NUMBER="$QV_BUILD_NUMBER"} >"$build/configure.log" 2>&1 \
  || { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j "$jobs"
(cd "$build" && cpack -G DEB -B "$build/package" >"$build/cpack.log" 2>&1) \
  || { cat "$build/cpack.log" >&2; exit 1; }
ls "$build"/package/sigilvault_*.deb
