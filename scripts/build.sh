#!/usr/bin/env bash
# Configures and builds into build/ (Release flavour with debug info).
# Arguments before "--" go to the CMake configure step (e.g. -DQV_WERROR=ON);
# arguments after it name the targets to build (default: everything).
set -euo pipefail
cd "$(dirname "$0")/.."
configure=()
targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then shift; targets=("$@"); break; fi
  configure+=("$1"); shift
done
cmake -S . -B build "${configure[@]}" >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build build -j"$(nproc)" --target "${targets[@]}"
else
  cmake --build build -j"$(nproc)"
fi
