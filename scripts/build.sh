#!/usr/bin/env bash
# Configures and builds everything into build/ (Release flavour with debug info).
# Extra arguments go to the CMake configure step, e.g. -DQV_WERROR=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build "$@" >/dev/null
cmake --build build -j"$(nproc)"
