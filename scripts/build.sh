#!/usr/bin/env bash
# Configures and builds into build/ (Release flavour with debug info), or into
# the directory that "--dir DIR" names first (e.g. --dir build-tsan).
# Arguments before "--" go to the CMake configure step (e.g. -DQV_WERROR=ON);
# arguments after it name the targets to build (default: everything).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
if [ "${1:-}" = "--dir" ]; then dir=$2; shift 2; fi
configure=()
targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then shift; targets=("$@"); break; fi
  configure+=("$1"); shift
done
cmake -S . -B "$dir" "${configure[@]}" >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}"
else
  cmake --build "$dir" -j"$(nproc)"
fi
