#!/usr/bin/env bash
# The run command's verdict, checked both ways with its batch form (no display:
# signdesk under Xvfb, the PIN typed into the PIN pad), the packages already
# installed, in a scratch stage of its own:
#   - a fresh stage: the sample is signed, the signed file verifies VALID, exit 0;
#   - the same stage with a wrong PIN in demo/PIN and the first run's signed file
#     still in the output folder: the signing fails, the exit status is not 0.
# Its build is a Release build with the tests off and the benchmarks on, so that
# combination is built too (run.sh adds the stage's settings and keeps these).
#   ORVO_RUN_CHECK_BUILD   the build folder (default build/run-check)
#   ORVO_JOBS              parallel build jobs (default: all processors)
#   ORVO_KEEP_SCRATCH=1    keep the scratch stage for a look
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ORVO_RUN_CHECK_BUILD:-$PWD/build/run-check}

# The programs keep the demo token's module path (STAGE/lib/libproVer.so.1) in
# 63 characters: a TMPDIR too deep for that gives way to /tmp.
stage=""
for tmp in "${TMPDIR:-/tmp}" /tmp; do
  stage=$(mktemp -d "$tmp/orvo-stage.XXXXXX")
  [ $((${#stage} + 19)) -le 63 ] && break
  rm -rf "$stage"
  stage=""
done
[ -n "$stage" ] || { echo "run check: no scratch folder with a path short enough for the demo token" >&2; exit 1; }
trap '[ -n "${ORVO_KEEP_SCRATCH:-}" ] || rm -rf "$stage"' EXIT

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVO_TESTS=OFF -DORVO_BENCHMARKS=ON >/dev/null

failed=0
ok() { echo "  ok  $*"; }
bad() { echo "  FAILED  $*" >&2; failed=1; }
run() {  # run LOG: the run command into the scratch stage without a display; its exit status
  env -u DISPLAY -u WAYLAND_DISPLAY ORVO_SKIP_SETUP=1 PREFIX="$stage" ORVO_BUILD_DIR="$build" \
    bash scripts/run.sh >"$1" 2>&1
}
show() { tail -n 40 "$1" | sed 's/^/      /' >&2; }
signed=$stage/demo-output/Demo-documento.txt.p7m

first=$build/run-check-1.log
rc=0
run "$first" || rc=$?
if [ "$rc" -eq 0 ] && grep -q "^Verification: VALID (" "$first" && [ -s "$signed" ]; then
  ok "a fresh stage: signed, verified VALID, exit 0"
else
  bad "a fresh stage: exit $rc, the verdict and the signed file $signed wanted:"; show "$first"
fi

# A PIN other than the token's: the next signing fails.
pin=$(cat "$stage/demo/PIN" 2>/dev/null || true)
wrong=11111111
[ "$pin" != "$wrong" ] || wrong=22222222
echo "$wrong" >"$stage/demo/PIN"
second=$build/run-check-2.log
rc=0
if [ -s "$signed" ]; then
  run "$second" || rc=$?
  if [ "$rc" -ne 0 ] && grep -q "^signdesk ended with" "$second" && ! grep -q "^Verification: VALID" "$second"; then
    ok "a wrong PIN with the earlier signed file in place: no signature, exit $rc"
  else
    bad "a wrong PIN with the earlier signed file in place: exit $rc, a failed signing and a non-zero exit wanted:"
    show "$second"
  fi
else
  bad "a wrong PIN: not tried, the first run left no signed file"
fi
[ "$failed" -eq 0 ] || exit 1
echo "The run command's verdict checked (logs: $first, $second)"
