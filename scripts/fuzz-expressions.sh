#!/usr/bin/env bash
# Fuzzes the expression evaluator of the silting-up model with libFuzzer (clang, with
# AddressSanitizer and UndefinedBehaviorSanitizer) for a fixed time, starting from the corpus kept in
# tests/fixtures/expression_fuzz_corpus, and merges the inputs that reach new code into that corpus.
# A crash, a hang, a sanitizer report or a malformed answer fails the run and leaves the input in
# build/fuzz-expressions/. The unit tests replay the corpus; CI does no fuzzing.
# Usage: scripts/fuzz-expressions.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

. scripts/fuzz-packages.sh clang libclang-rt-14-dev

corpus=tests/fixtures/expression_fuzz_corpus
out=build/fuzz-expressions
mkdir -p "$out/work" "$corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -Isrc -Itests \
  tests/fuzz/expression_parser_fuzz.cpp src/landsurface/expression_parser.cpp -o "$out/expression_fuzzer"

cp -n "$corpus"/* "$out/work/" 2>/dev/null || true
"$out/expression_fuzzer" "$out/work" -max_total_time="$seconds" -max_len=1024 -timeout=5 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" -print_final_stats=1
"$out/expression_fuzzer" -merge=1 "$corpus" "$out/work" > "$out/merge.log" 2>&1
echo "fuzzing without a finding; corpus: $(ls "$corpus" | wc -l) inputs"
