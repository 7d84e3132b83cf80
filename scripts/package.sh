#!/usr/bin/env bash
# Builds the Debian package: an optimised build for the installed paths (/usr),
# then `cpack -G DEB`. The .deb lands in build/package (or ORVO_PACKAGE_BUILD).
# ORVO_SKIP_SETUP=1 skips the package installation, ORVO_SKIP_CHECK=1 the checks
# of the result (lintian, the file list, libraries resolved in an unpacked copy).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${ORVO_SKIP_SETUP:-}" ] || bash scripts/setup.sh
build=${ORVO_PACKAGE_BUILD:-build/package}
jobs=${ORVO_JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVO_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DORVO_SHARE_DIR=/usr/share/orvoKV -DORVO_BIN_DIR=/usr/bin \
  -DCMAKE_INSTALL_RPATH= >/dev/null
cmake --build "$build" -j "$jobs"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/*.deb | head -n 1)
echo "Package: $deb"
[ -z "${ORVO_SKIP_CHECK:-}" ] || exit 0

echo "== lintian"
lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v "running with root privileges" || true)
[ -z "$lintian_out" ] || echo "$lintian_out"
if echo "$lintian_out" | grep -q '^E:'; then
  echo "lintian reports errors" >&2
  exit 1
fi
echo "no lintian errors"

echo "== contents"
dpkg-deb -c "$deb" | awk '{print $6 ($7 ? " " $7 " " $8 : "")}'

echo "== libraries resolved in an unpacked copy"
root=$(mktemp -d "${TMPDIR:-/tmp}/orvo-deb.XXXXXX")
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
libdir=$(dirname "$(find "$root/usr/lib" -name 'libproVer.so.*' | head -n 1)")
missing=0
while IFS= read -r f; do
  if out=$(LD_LIBRARY_PATH="$libdir" ldd "$f" 2>&1) && ! echo "$out" | grep -q "not found"; then
    echo "  ok  ${f#"$root"}"
  else
    echo "  MISSING  ${f#"$root"}"; echo "$out" | grep "not found" | sed 's/^/      /'
    missing=1
  fi
done < <(find "$root/usr/bin" "$libdir" -type f \( -perm -u+x -o -name '*.so.*' \))
[ "$missing" -eq 0 ] || { echo "some libraries are not resolved" >&2; exit 1; }

echo "== programs start offscreen"
for p in "$root"/usr/bin/*; do
  set +e
  LD_LIBRARY_PATH="$libdir" QT_QPA_PLATFORM=offscreen timeout 5 "$p" >/dev/null 2>&1
  rc=$?
  set -e
  # 124: still running after 5 s, its window is up; any other end is its own answer.
  if [ "$rc" -eq 124 ] || [ "$rc" -lt 128 ]; then
    echo "  ok  ${p#"$root"} (exit $rc)"
  else
    echo "  CRASHED  ${p#"$root"} (signal $((rc - 128)))"; missing=1
  fi
done
[ "$missing" -eq 0 ] || exit 1
echo "Package checked: $deb"
