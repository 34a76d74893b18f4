#!/usr/bin/env bash
# Builds Kirano and runs every test: first the release build, then the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
jobs="${KIRANO_JOBS:-2}"

"$root/scripts/setup.sh" build -DCMAKE_BUILD_TYPE=Release
(cd "$root/build" && ctest --output-on-failure -j"$jobs")

"$root/scripts/setup.sh" build-asan -DCMAKE_BUILD_TYPE=Debug -DKIRANO_SANITIZE=ON -DKIRANO_BENCH=OFF
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$jobs")

# Every fuzz target for a short fixed time, two at a time (docs/fuzzing.md).
KIRANO_FUZZ_JOBS=2 "$root/scripts/fuzz.sh" "${KIRANO_FUZZ_SECONDS:-12}"
echo "test.sh: all tests passed"
