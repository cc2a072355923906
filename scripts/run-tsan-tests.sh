#!/usr/bin/env bash
# Builds the suites that exercise our threads (and the programs they start)
# with ThreadSanitizer into build-tsan/, and runs them. Any report fails the
# run: the process that finds a race stops at once, and every report, also
# from a child program whose standard error a test swallows, is kept under
# build-tsan/tsan-reports/ and printed at the end. Arguments go to the
# CMake configure step (e.g. -DQV_TEST_TOOLS_DIR=<dir>).
set -euo pipefail
cd "$(dirname "$0")/.."
suites="core;engine;desktop;sealcheck;sealserver"
bash scripts/build.sh --dir build-tsan -DQV_SANITIZE=thread -DQV_WERROR=ON -DQV_BUILD_TESTS=ON \
  -DQV_BUILD_BENCH=OFF "-DQV_TEST_SUITES=$suites" "$@" -- qv_test_suites

reports="$PWD/build-tsan/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
# die_after_fork=0: a test that forks a child to run one call in a fresh
# process (the Secret Service's "no session bus" case) lets that child start
# threads.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=$PWD/tsan.supp log_path=$reports/report"
# More threads than CI's two cores give TSan more interleavings to see.
export QUORVANTIS_THREADS=${QUORVANTIS_THREADS:-4}
status=0
ctest --test-dir build-tsan --output-on-failure -j2 --timeout 900 || status=$?
if compgen -G "$reports/report.*" >/dev/null; then
  for report in "$reports"/report.*; do
    echo "=== $report"
    cat "$report"
  done
  echo "ThreadSanitizer reported the races above."
  exit 1
fi
exit $status
