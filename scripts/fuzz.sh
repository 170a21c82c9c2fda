#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build/fuzz and runs each one
# for a bounded time (FUZZ_SECONDS, default 30), all at once, from the
# committed seeds in tests/fuzz/corpus plus what earlier runs found in
# build/fuzz/corpus. Fails when a target finds a difference or a crash; the
# input that shows it is left in build/fuzz/artifacts.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

seconds=${FUZZ_SECONDS:-30}
dir="$build/fuzz"
# Every target of tests/fuzz/CMakeLists.txt.
targets=(decode markers request engine whole_path xml each inflate)
CC=clang CXX=clang++ configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOXTARN_TESTS=OFF -DOXTARN_FUZZ=ON \
  >/dev/null
cmake --build "$dir" -j "$jobs" --target "${targets[@]/#/fuzz_}"

mkdir -p "$dir/artifacts"
pids=()
names=()
for name in "${targets[@]}"; do
  mkdir -p "$dir/corpus/$name"
  "$dir/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=4096 \
    -artifact_prefix="$dir/artifacts/$name-" "$dir/corpus/$name" "$root/tests/fuzz/corpus/$name" \
    >"$dir/fuzz_$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
failed=0
for k in "${!pids[@]}"; do
  if wait "${pids[$k]}"; then
    printf 'fuzz %-8s %s\n' "${names[$k]}" "$(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$dir/fuzz_${names[$k]}.log" | tail -1)"
  else
    echo "fuzz ${names[$k]}: FAILED, see $dir/fuzz_${names[$k]}.log" >&2
    tail -30 "$dir/fuzz_${names[$k]}.log" >&2
    failed=1
  fi
done
exit $failed
