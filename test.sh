#!/usr/bin/env bash
# Builds Kirano and runs every test: first the release build, then the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, and last the
# thread stress run under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
jobs="${KIRANO_JOBS:-2}"

"$root/scripts/setup.sh" build -DCMAKE_BUILD_TYPE=Release
(cd "$root/build" && ctest --output-on-failure -j"$jobs")

"$root/scripts/setup.sh" build-asan -DCMAKE_BUILD_TYPE=Debug -DKIRANO_SANITIZE=ON -DKIRANO_BENCH=OFF
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$jobs")

# The thread stress run under ThreadSanitizer: only the stress test and the
# programs it starts are built (-O1), and no report is allowed.
KIRANO_TARGETS=thread_stress_test "$root/scripts/setup.sh" build-tsan -DCMAKE_BUILD_TYPE=Debug -DKIRANO_TSAN=ON -DKIRANO_BENCH=OFF
(cd "$root/build-tsan" && TSAN_OPTIONS="suppressions=$root/tests/stress/tsan.supp" ctest --output-on-failure -L stress)

# Every fuzz target for a short fixed time, two at a time (docs/fuzzing.md).
KIRANO_FUZZ_JOBS=2 "$root/scripts/fuzz.sh" "${KIRANO_FUZZ_SECONDS:-12}"
echo "test.sh: all tests passed"
