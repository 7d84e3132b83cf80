#!/usr/bin/env bash
# Test command: set-up, every combination of the build options configured, then
# configure, build (the benchmarks too, not run) and run every test with
# AddressSanitizer and UndefinedBehaviorSanitizer, the tests under a memory limit
# without them, the run command's verdict in a scratch stage, each fuzz target
# briefly on its seeds, and the packages as normal users get them.
#   scripts/test.sh               everything (what CI runs)
#   ORVO_SKIP_SETUP=1             skip the package installation
#   ORVO_SKIP_RUN_CHECK=1         skip the run command's check (and its Release build)
#   ORVO_SKIP_FUZZ=1              skip the fuzz build and runs
#   ORVO_SKIP_INSTALL_CHECK=1     skip the packages' check as normal users
#   ORVO_FUZZ_SECONDS=N           time per fuzz target (default 20)
#   ORVO_JOBS=N                   parallel build and test jobs (default: all processors)
#   ORVO_TEST_BUILD=DIR           the build folder (default build/test)
#   CTEST_ARGS="-L unit"          extra arguments for ctest
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${ORVO_JOBS:-$(nproc)}

[ -n "${ORVO_SKIP_SETUP:-}" ] || bash scripts/setup.sh

status=0
echo "== every combination of the build options configures (scripts/config-check.sh)"
ORVO_JOBS="$jobs" bash scripts/config-check.sh || status=1

# The benchmarks are built here too (not run), so that a change that breaks one
# is seen.
build=${ORVO_TEST_BUILD:-$root/build/test}
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DORVO_SANITIZE=ON -DORVO_WERROR=ON -DORVO_BENCHMARKS=ON \
  -DORVO_SHARE_DIR="$build/share/orvoKV" -DORVO_BIN_DIR="$build/bin" >/dev/null
mkdir -p "$build/share/orvoKV"
cmake --build "$build" -j "$jobs"
(cd "$build" && ctest --output-on-failure -j "$jobs" ${CTEST_ARGS:-}) || status=$?

# The verifications of a large .m7m and .tsd in a child whose address space
# cannot hold their content twice: the address sanitizer ends a process on a
# failed allocation instead of throwing, so these run in a build without it.
echo "== the verifications under a memory limit, without the sanitizers"
mem=$root/build/memory
cmake -S . -B "$mem" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVO_WERROR=ON >/dev/null
if cmake --build "$mem" -j "$jobs" --target m7m_verification_test tsd_verification_test; then
  for t in m7m_verification_test tsd_verification_test; do
    "$mem/prover/$t" --gtest_filter='*MemoryLimit*' || status=1
  done
else
  status=1
fi

if [ -z "${ORVO_SKIP_RUN_CHECK:-}" ]; then
  echo "== the run command's verdict in a scratch stage (scripts/run-check.sh)"
  ORVO_JOBS="$jobs" ORVO_RUN_CHECK_BUILD="$root/build/run-check" bash scripts/run-check.sh || status=1
fi

if [ -z "${ORVO_SKIP_FUZZ:-}" ]; then
  fuzz=$root/build/fuzz
  CC=clang CXX=clang++ cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORVO_FUZZ=ON -DORVO_WERROR=ON >/dev/null
  cmake --build "$fuzz" -j "$jobs"
  seconds=${ORVO_FUZZ_SECONDS:-20}
  while IFS='|' read -r name corpus; do
    [ -n "$name" ] || continue
    work=$(mktemp -d)
    if [ ! -d "$corpus" ] || ! cp -r "$corpus"/. "$work"/; then
      echo "fuzz target $name: its seed corpus $corpus cannot be copied"; status=1; rm -rf "$work"; continue
    fi
    echo "fuzzing $name for ${seconds}s"
    if ! "$fuzz/bin/$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix="$fuzz/$name-" "$work" >"$fuzz/$name.log" 2>&1; then
      echo "fuzz target $name failed:"; tail -n 60 "$fuzz/$name.log"; status=1
    else
      grep -E '^(#[0-9]+ +DONE|Done)' "$fuzz/$name.log" | tail -n 1 || true
    fi
    rm -rf "$work"
  done < "$fuzz/fuzzers.txt"
fi

if [ -z "${ORVO_SKIP_INSTALL_CHECK:-}" ]; then
  echo "== the packages installed for normal users (scripts/install-check.sh)"
  bash scripts/install-check.sh || status=1
fi
exit $status
