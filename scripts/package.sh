#!/usr/bin/env bash
# Builds the Debian packages: an optimised build for the installed paths (/usr),
# then `cpack -G DEB`: orvokv (the programs), libprover1, libkvcrypto1,
# libqzpdfsign1 (the libraries) and liborvokv-dev (headers, unversioned links).
# The .deb files land in build/package (or ORVO_PACKAGE_BUILD).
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
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
# The libraries' packages refresh the linker cache by trigger: the ldconfig
# calls that cpack writes into their maintainer scripts go.
for deb in "$build"/lib*.deb; do
  tree=$(mktemp -d "${TMPDIR:-/tmp}/orvo-deb.XXXXXX")
  dpkg-deb -R "$deb" "$tree"
  for script in postinst postrm; do
    f=$tree/DEBIAN/$script
    [ -f "$f" ] || continue
    grep -Evq '^(#.*|[[:space:]]*|set -e|if .*; then|[[:space:]]*ldconfig|[[:space:]]*fi)$' "$f" || rm -f "$f"
  done
  dpkg-deb --root-owner-group -Zxz -b "$tree" "$deb" >/dev/null
  rm -rf "$tree"
done
debs=("$build"/*.deb)
printf 'Package: %s\n' "${debs[@]}"
[ -z "${ORVO_SKIP_CHECK:-}" ] || exit 0

echo "== lintian"
command -v lintian >/dev/null || { echo "lintian is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
# Its exit status tells only whether it ran (--fail-on none): the tags are judged below.
lintian_rc=0
lintian_out=$(lintian --fail-on none --tag-display-limit 0 "${debs[@]}" 2>&1) || lintian_rc=$?
lintian_out=$(grep -v "running with root privileges" <<<"$lintian_out" || true)
[ -z "$lintian_out" ] || echo "$lintian_out"
if [ "$lintian_rc" -ne 0 ]; then
  echo "lintian did not run to its end (exit $lintian_rc)" >&2
  exit 1
fi
if echo "$lintian_out" | grep -q '^E:'; then
  echo "lintian reports errors" >&2
  exit 1
fi
# Where the libraries and their links lie.
placement='link-to-shared-library-in-wrong-package|package-name-doesnt-match-sonames|non-dev-pkg-with-shlib-symlink'
placement+='|dev-pkg-without-shlib-symlink|lacks-unversioned-link-to-shared-library|shared-library-in-wrong-package'
if echo "$lintian_out" | grep -Eq "$placement"; then
  echo "lintian warns about the libraries' placement" >&2
  exit 1
fi
echo "no lintian errors, no library placement warnings"

echo "== contents"
for deb in "${debs[@]}"; do
  echo "${deb##*/}:"
  dpkg-deb -c "$deb" | awk '{print "  " $6 ($7 ? " " $7 " " $8 : "")}'
done

echo "== libraries resolved in an unpacked copy"
root=$(mktemp -d "${TMPDIR:-/tmp}/orvo-deb.XXXXXX")
trap 'rm -rf "$root"' EXIT
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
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
# As a fresh user whose home and XDG folders lie in the scratch copy: the build
# machine's own folders (its /usr/share/orvoKV, root's home) are left as they were.
home=$root/home
mkdir -p "$home/tmp"
before=$(ls -la /usr/share/orvoKV 2>/dev/null || echo absent)
# All at once, each given 5 s.
for p in "$root"/usr/bin/*; do
  (rc=0
   cd "$home" && env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
     XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache" TMPDIR="$home/tmp" \
     LD_LIBRARY_PATH="$libdir" QT_QPA_PLATFORM=offscreen timeout 5 "$p" </dev/null >/dev/null 2>&1 || rc=$?
   echo "$rc" > "$home/${p##*/}.rc") &
done
wait
for p in "$root"/usr/bin/*; do
  rc=$(cat "$home/${p##*/}.rc")
  # 124: still running after 5 s, its window is up; any other end is its own answer.
  if [ "$rc" -eq 124 ] || [ "$rc" -lt 128 ]; then
    echo "  ok  ${p#"$root"} (exit $rc)"
  else
    echo "  CRASHED  ${p#"$root"} (signal $((rc - 128)))"; missing=1
  fi
done
after=$(ls -la /usr/share/orvoKV 2>/dev/null || echo absent)
if [ "$before" != "$after" ]; then
  echo "the programs changed /usr/share/orvoKV on the build machine" >&2
  missing=1
fi
[ "$missing" -eq 0 ] || exit 1
echo "Package checked: $deb"
