#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address + undefined sanitizers) into
# build/fuzz, replays every saved regression input once, then runs each target
# for about a minute (FUZZ_SECONDS) from a scratch copy of its seed corpus, so
# the repository is never written to. Fails on any crash, leak, sanitizer
# report or hang.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
seconds="${FUZZ_SECONDS:-60}"
build="$root/build/fuzz"

can_build_fuzzers() {
  command -v clang++ >/dev/null 2>&1 || return 1
  local probe
  probe="$(mktemp -d)"
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/p.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1
  local ok=$?
  rm -rf "$probe"
  return $ok
}

if ! can_build_fuzzers; then
  echo "installing clang and its fuzzer runtime"
  if [ "$(id -u)" = 0 ]; then sudo=""; else sudo="sudo"; fi
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq clang libclang-rt-14-dev
  can_build_fuzzers || { echo "clang cannot link -fsanitize=fuzzer binaries" >&2; exit 1; }
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DOSTRA_BUILD_FUZZERS=ON -DOSTRA_BUILD_MODULE=OFF -DOSTRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_fields fuzz_csv_scan fuzz_arrow fuzz_profile_bytes

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

passed=0
failed=0
for target in fuzz_fields fuzz_csv_scan fuzz_arrow fuzz_profile_bytes; do
  binary="$build/fuzz/$target"
  regressions="$root/fuzz/regressions/$target"
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    echo "== $target: regression inputs"
    if ! "$binary" "$regressions"/*; then
      echo "FAILED: $target on a regression input" >&2
      failed=$((failed + 1))
      continue
    fi
  fi
  echo "== $target: ${seconds}s from its corpus"
  mkdir -p "$scratch/$target/corpus" "$scratch/$target/artifacts"
  cp -r "$root/fuzz/corpus/$target/." "$scratch/$target/corpus/"
  if ! "$binary" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
      -artifact_prefix="$scratch/$target/artifacts/" "$scratch/$target/corpus" \
      >"$scratch/$target/log" 2>&1; then
    tail -n 60 "$scratch/$target/log" >&2
    for artifact in "$scratch/$target/artifacts"/*; do
      [ -f "$artifact" ] || continue
      echo "input $(basename "$artifact") ($(stat -c %s "$artifact") bytes), base64:" >&2
      base64 "$artifact" | head -c 4096 >&2
      echo >&2
    done
    echo "FAILED: $target" >&2
    failed=$((failed + 1))
    continue
  fi
  grep -E '^#[0-9]+.*(DONE|cov:)' "$scratch/$target/log" | tail -n 1
  grep -E '^stat::number_of_executed_units' "$scratch/$target/log" || true
  passed=$((passed + 1))
done

# One line per run: targets that ran clean and targets that found something.
echo "fuzz: $passed passed, $failed failed"
[ "$failed" = 0 ]
