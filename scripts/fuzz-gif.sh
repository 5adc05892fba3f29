#!/usr/bin/env bash
# Fuzzes the GIF decoder with libFuzzer (clang, with AddressSanitizer and UndefinedBehaviorSanitizer)
# for a fixed time, starting from the corpus kept in tests/fixtures/gif_fuzz_corpus, and merges the
# inputs that reach new code into that corpus. A crash, a leak or a sanitizer report fails the run
# and leaves the input in build/fuzz/. The unit tests replay the corpus; CI does no fuzzing.
# Usage: scripts/fuzz-gif.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

. scripts/fuzz-packages.sh clang libclang-rt-14-dev

corpus=tests/fixtures/gif_fuzz_corpus
out=build/fuzz
mkdir -p "$out/work" "$corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc \
  tests/fuzz/gifgridreader_fuzz.cpp src/gridio/gifgridreader.cpp -o "$out/gif_fuzzer"

# Seeds: the corpus and the images of the decoder tests.
cp -n "$corpus"/* "$out/work/" 2>/dev/null || true
cp -n tests/fixtures/gif_images/*.gif "$out/work/"
"$out/gif_fuzzer" "$out/work" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" -print_final_stats=1
"$out/gif_fuzzer" -merge=1 "$corpus" "$out/work" > "$out/merge.log" 2>&1
echo "fuzzing without a finding; corpus: $(ls "$corpus" | wc -l) inputs"
