#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every
# test; then builds the suites that exercise our threads with ThreadSanitizer
# into build-tsan/ and runs them too (scripts/run-tsan-tests.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --with-test-tools
bash scripts/check-format.sh
bash scripts/build.sh -DQV_WERROR=ON -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCH=ON
ctest --test-dir build --output-on-failure -j2 --timeout 900
bash scripts/run-tsan-tests.sh
