#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into BUILD_DIR (default: build-fuzz) and runs each one for
# FUZZ_SECONDS seconds (default 60). A target starts from its seeds in fuzz/corpus/<Name>/,
# copied to a scratch folder so the repository never gains generated inputs. Fails when a
# target crashes, leaks, trips a sanitizer or hangs; the input that did it is kept in
# BUILD_DIR/artifacts/. Extra arguments go to cmake.
#   FUZZ_SECONDS=600 ./scripts/fuzz.sh          # longer runs
#   FUZZ_TARGETS="PathTarget" ./scripts/fuzz.sh # only some targets (names without Fuzz.cpp)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$top/build-fuzz}
seconds=${FUZZ_SECONDS:-60}

"$top/scripts/install-deps.sh" --fuzz

# Warnings are the GCC builds' business; a warning only clang gives must not stop fuzzing.
CC=${FUZZ_CC:-clang} CXX=${FUZZ_CXX:-clang++} cmake -S "$top" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF -DVELMORA_WERROR=OFF "$@" >/dev/null
cmake --build "$build_dir" --target velmora_fuzz_targets -j"$(nproc)"

names=()
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a names <<<"$FUZZ_TARGETS"
else
  for source in "$top"/fuzz/*Fuzz.cpp; do
    [ -e "$source" ] || continue
    name=$(basename "$source" Fuzz.cpp)
    names+=("$name")
  done
fi
[ ${#names[@]} -gt 0 ] || { echo "fuzz.sh: no fuzz targets in $top/fuzz" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build_dir/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for name in "${names[@]}"; do
  binary="$build_dir/fuzz/${name}Fuzz"
  if [ ! -x "$binary" ]; then
    echo "fuzz.sh: no target $binary" >&2
    failed+=("$name")
    continue
  fi
  corpus="$scratch/$name"
  mkdir -p "$corpus"
  if [ -d "$top/fuzz/corpus/$name" ]; then
    cp -R "$top/fuzz/corpus/$name/." "$corpus/"
  fi
  echo "== fuzzing $name for ${seconds}s =="
  # -timeout: one input running longer than this is a hang and fails the run.
  if ! "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build_dir/artifacts/$name-" "$corpus" 2>"$scratch/$name.log"; then
    tail -n 60 "$scratch/$name.log" >&2
    failed+=("$name")
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' "$scratch/$name.log" || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failed: ${failed[*]} (inputs in $build_dir/artifacts/)" >&2
  exit 1
fi
echo "fuzz.sh: ${#names[@]} target(s) ran ${seconds}s each without a finding"
