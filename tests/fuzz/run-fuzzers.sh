#!/usr/bin/env bash
# Builds the libFuzzer targets with Clang and runs them all at once, each for
# a bounded time, from the seeds in tests/fuzz/seeds/<target>/ (*.hex files
# are bytes written in hex) and what earlier runs found. A crash, a leak, a
# failed check or a hang in any of them fails the step, with its input kept.
#
#     tests/fuzz/run-fuzzers.sh BUILD_DIR [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1
seconds=${2:-20}

cxx=$(command -v clang++-14 || command -v clang++ || true)
cc=$(command -v clang-14 || command -v clang || true)
[ -n "$cxx" ] && [ -n "$cc" ] || { echo "FAIL fuzzing: Clang is not installed" >&2; exit 1; }
cmake -S . -B "$build" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug \
  -DDUMPER_WERROR=ON -DDUMPER_BUILD_FUZZ=ON -DDUMPER_BUILD_SCREENSHOTS=OFF >/dev/null
cmake --build "$build" --target fuzzers -j "$(nproc)"

work=$build/fuzz-runs
rm -rf "$work/logs" "$work/artifacts"
mkdir -p "$work/logs" "$work/artifacts"
names=()
pids=()
for source in tests/fuzz/fuzz_*.cpp; do
  name=$(basename "$source" .cpp)
  corpus=$work/corpus/$name
  mkdir -p "$corpus"
  for seed in tests/fuzz/seeds/"$name"/*; do
    [ -f "$seed" ] || continue
    case $seed in
      *.hex) tr -d ' \n' <"$seed" | sed 's/../\\x&/g' | xargs -0 printf '%b' >"$corpus/seed-$(basename "$seed" .hex)" ;;
      *) cp "$seed" "$corpus/seed-$(basename "$seed")" ;;
    esac
  done
  "$build/tests/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/$name-" "$corpus" >"$work/logs/$name.log" 2>&1 &
  names+=("$name")
  pids+=($!)
done

failed=0
for i in "${!names[@]}"; do
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/logs/${names[$i]}.log")
    echo "PASS ${names[$i]}: ${runs:-?} inputs in $seconds s"
  else
    failed=1
    echo "FAIL ${names[$i]}:" >&2
    tail -n 40 "$work/logs/${names[$i]}.log" >&2
  fi
done
[ "$failed" -eq 0 ] || { echo "inputs that failed are kept in $work/artifacts" >&2; exit 1; }
