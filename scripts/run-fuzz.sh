#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer in a
# build folder of their own, and runs each for FUZZ_SECONDS (default 30).
# Usage: run-fuzz.sh [build folder] [target...]; CMAKE_ARGS adds cache entries to the configure.
# New inputs go to <build folder>/corpus/<target>; a crash, leak or sanitizer report stops
# the target, leaves its input in <build folder>/artifacts and fails the script.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-fuzz}
shift || true
seconds=${FUZZ_SECONDS:-30}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_mail_message fuzz_pop3_lines fuzz_imap_response fuzz_recipe_subject fuzz_attachment_name)

cmake -S "$root" -B "$build" -G Ninja -DPELLORANTI_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" --target fuzz_targets -j "$(nproc)"

mkdir -p "$build/artifacts"
# Saved attachments are written as files; in memory that costs nothing.
if [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    seeds=("$root/tests/fixtures/fuzz/$target")
    log="$build/$target.log"
    echo "== $target: $seconds s"
    if ! "$build/fuzz/$target" -max_total_time="$seconds" -dict="$root/fuzz/mime_pop3.dict" \
        -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 \
        "$corpus" "${seeds[@]}" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "== $target FAILED (input in $build/artifacts)"
        exit 1
    fi
    grep -E "^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)" "$log"
done
