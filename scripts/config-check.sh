#!/usr/bin/env bash
# Configures the suite once for every combination of its build options
# (ORVO_TESTS, ORVO_BENCHMARKS, ORVO_FUZZ, ORVO_SANITIZE, ORVO_WERROR), each in a
# scratch build folder of its own that is removed afterwards; the fuzz
# combinations with clang, which they need. Configure only: the test command
# builds the combinations it uses (the sanitizer test tree with the benchmarks,
# the fuzz tree, the Release tree of the run command with the tests off and the
# benchmarks on, the package tree).
#   ORVO_JOBS  configurations at a time (default: all processors)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
jobs=${ORVO_JOBS:-$(nproc)}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvo-config.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

configure() {  # configure NAME TESTS BENCHMARKS FUZZ SANITIZE WERROR
  local name=$1 dir=$scratch/$1
  local compilers=()
  [ "$4" = ON ] && compilers=(env CC=clang CXX=clang++)
  if "${compilers[@]}" cmake -S "$src" -B "$dir" -G Ninja -DORVO_TESTS="$2" -DORVO_BENCHMARKS="$3" \
      -DORVO_FUZZ="$4" -DORVO_SANITIZE="$5" -DORVO_WERROR="$6" >"$dir.log" 2>&1; then
    echo ok >"$dir.status"
  else
    echo failed >"$dir.status"
  fi
  rm -rf "$dir"
}

names=()
running=0
for tests in ON OFF; do
  for benchmarks in ON OFF; do
    for fuzz in ON OFF; do
      for sanitize in ON OFF; do
        for werror in ON OFF; do
          name="TESTS=$tests,BENCHMARKS=$benchmarks,FUZZ=$fuzz,SANITIZE=$sanitize,WERROR=$werror"
          names+=("$name")
          configure "$name" "$tests" "$benchmarks" "$fuzz" "$sanitize" "$werror" &
          running=$((running + 1))
          if [ "$running" -ge "$jobs" ]; then
            wait -n || true
            running=$((running - 1))
          fi
        done
      done
    done
  done
done
wait

failed=0
for name in "${names[@]}"; do
  if [ "$(cat "$scratch/$name.status" 2>/dev/null)" = ok ]; then
    echo "  ok  $name"
  else
    echo "  FAILED  cmake -D${name//,/ -D}:" >&2
    tail -n 20 "$scratch/$name.log" | sed 's/^/      /' >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] || { echo "some build option combinations do not configure" >&2; exit 1; }
echo "every combination of the build options configures"
