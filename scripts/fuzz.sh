#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/, only the libraries
# they need) and runs each for a fixed time from the seed corpus.
#   scripts/fuzz.sh [seconds per target] [target...]
# KIRANO_FUZZ_JOBS targets run at once (default 1). A crash, a leak, a
# timeout or running out of memory fails the run; the input is left in
# build-fuzz/findings/ (see docs/fuzzing.md for making it a regression file).
# The corpus grows in build-fuzz/corpus/ across runs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
build="$root/build-fuzz"
jobs="${KIRANO_FUZZ_JOBS:-1}"

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DKIRANO_FUZZ=ON -DKIRANO_TESTS=OFF -DKIRANO_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j"${KIRANO_JOBS:-2}" --target fuzzers

targets=("$@")
if ((${#targets[@]} == 0)); then
  for t in "$build"/tests/fuzz/*_fuzzer; do targets+=("$(basename "$t")"); done
fi

rm -rf "$build/seeds"
"$build/tests/fuzz/kr_fuzz_seeds" "$build/seeds"
mkdir -p "$build/findings" "$build/logs"

run_one() {
  local t="$1" corpus="$build/corpus/$1" dict="$root/tests/fuzz/dicts/$1.dict"
  mkdir -p "$corpus"
  [[ -d "$build/seeds/$t" ]] && cp -n "$build/seeds/$t"/* "$corpus"/ 2>/dev/null || true
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -print_final_stats=1
                 -artifact_prefix="$build/findings/$t-")
  [[ -f "$dict" ]] && options+=(-dict="$dict")
  if ASAN_OPTIONS=detect_leaks=1 "$build/tests/fuzz/$t" "${options[@]}" "$corpus" >"$build/logs/$t.log" 2>&1; then
    local execs edges
    execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$build/logs/$t.log" | grep -o '[0-9]*$' || echo 0)
    edges=$(grep -o 'cov: [0-9]*' "$build/logs/$t.log" | tail -1 | grep -o '[0-9]*$' || echo 0)
    echo "fuzz: $t clean: $execs runs ($((execs / seconds))/s), $edges edges"
  else
    echo "fuzz: $t FAILED (log: $build/logs/$t.log)"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|artifact_prefix|Test unit written)' "$build/logs/$t.log" | head -8
    return 1
  fi
}
export -f run_one
export build root seconds

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}
echo "fuzz: every target ran clean for ${seconds} s"
