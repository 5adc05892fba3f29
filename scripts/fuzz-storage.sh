#!/usr/bin/env bash
# Fuzzes the routing's reader of the storage content file with libFuzzer (clang, with AddressSanitizer
# and UndefinedBehaviorSanitizer) for a fixed time, starting from the corpus kept in
# tests/fixtures/storage_fuzz_corpus and the seeds of tests/fixtures/storage_fuzz_seeds (blocks as a
# run writes them, without the ends of the water in transit, with the older heads, with other sizes),
# and merges the inputs that reach new code into that corpus. The reader needs the model library: it
# is built with clang and the fuzzer's instrumentation in build/fuzz-core. A crash, a leak or a
# sanitizer report fails the run and leaves the input in build/fuzz-storage/. The unit tests replay
# the corpus; CI does no fuzzing.
# Usage: scripts/fuzz-storage.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

. scripts/fuzz-packages.sh clang libclang-rt-14-dev libomp-14-dev

corpus=tests/fixtures/storage_fuzz_corpus
out=build/fuzz-storage
core=build/fuzz-core
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
mkdir -p "$out/work" "$corpus"
cmake -S . -B "$core" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS=-O1 -g -fsanitize=fuzzer-no-link $flags" -DKALVO_BUILD_TESTS=OFF > /dev/null
cmake --build "$core" -j 3 --target kalvo_core
# shellcheck disable=SC2046,SC2086
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer $flags -fopenmp -Isrc -Itests tests/fuzz/storage_content_fuzz.cpp \
  "$core/src/libkalvo_core.a" "$core/src/libkalvo_message_passing.a" \
  $(pkg-config --libs netcdf-cxx4) -o "$out/storage_fuzzer"

cp -n "$corpus"/* "$out/work/" 2>/dev/null || true
cp -n tests/fixtures/storage_fuzz_seeds/* "$out/work/"
"$out/storage_fuzzer" "$out/work" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" -print_final_stats=1
"$out/storage_fuzzer" -merge=1 "$corpus" "$out/work" > "$out/merge.log" 2>&1
echo "fuzzing without a finding; corpus: $(ls "$corpus" | wc -l) inputs"
