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
echo "test.sh: all tests passed"
