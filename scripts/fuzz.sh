#!/usr/bin/env bash
# Runs one libFuzzer target for a number of seconds:
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
# TARGET is a file name of fuzz/ without ".cpp" (metadata_object, source,
# references, checks, method, bsl_report, request, stream_line). The fuzz
# build lives in build-fuzz/ (clang, KORVALIS_FUZZ=ON) and is made or brought
# up to date first. The seeds of fuzz/corpus/TARGET stay as they are; what
# the run finds goes to build-fuzz/corpus/TARGET, crashes and hangs to
# build-fuzz/artifacts/TARGET/. A dictionary gives the words of the input
# format: fuzz/bsl.dict for the targets that read BSL code (source,
# references, checks, method), fuzz/TARGET.dict for the others that have one.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "Использование: scripts/fuzz.sh ЦЕЛЬ СЕКУНДЫ [параметры libFuzzer]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
if [ ! -f "$root/fuzz/$target.cpp" ]; then
  echo "Нет цели $target в fuzz/" >&2
  exit 2
fi

cc=${CC:-$(command -v clang-14 || command -v clang)}
cxx=${CXX:-$(command -v clang++-14 || command -v clang++)}
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=$cc CXX=$cxx cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVALIS_FUZZ=ON -DKORVALIS_TESTS=OFF -DKORVALIS_BENCH=OFF > /dev/null
fi
# Several targets may be started at once: one build at a time in the folder.
flock "$build/.build-lock" cmake --build "$build" --target "fuzz_$target" -j"${FUZZ_JOBS:-4}" > /dev/null

mkdir -p "$build/corpus/$target" "$build/artifacts/$target"
case $target in
  source | references | checks | method) words=bsl ;;
  *) words=$target ;;
esac
dict=()
[ -f "$root/fuzz/$words.dict" ] && dict=(-dict="$root/fuzz/$words.dict")
exec "$build/fuzz/fuzz_$target" "$build/corpus/$target" "$root/fuzz/corpus/$target" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/$target/" "${dict[@]}" "$@"
