#!/usr/bin/env bash
# The packages as normal users get them. Builds and checks the packages
# (scripts/package.sh: lintian, libraries, programs start), unpacks them into a
# scratch root with `dpkg -x`, carries out their maintainer steps (the linker
# cache and file-type triggers), then runs the programs as two users who are
# not root, each with a fresh HOME and XDG folders:
#   - the first imports a test CA with orvo-calist and signdesk verifies a file
#     signed under it; files that do not verify and the system list are refused;
#   - the verification library set up as the programs set it up for the user,
#     with the CRL check on (CRL served by a local proxy), writes the CRL cache
#     in the user's data folder on the first verification and reuses it,
#     unwritten, on the second;
#   - the logs appear in the user's state folder, the settings in the user's
#     config folder (0600), nothing is written under /usr (the scratch root's or
#     the machine's);
#   - the second user sees none of the first's files and does not trust the
#     first one's CA.
#   ORVO_PACKAGE_BUILD   package build folder (default build/package)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=${ORVO_PACKAGE_BUILD:-build/package}
ORVO_SKIP_SETUP=1 ORVO_PACKAGE_BUILD="$build" bash scripts/package.sh > "$build.log" 2>&1 || {
  tail -n 60 "$build.log"; echo "install check: the packages could not be built and checked" >&2; exit 1; }
grep -E '^(Package|no lintian|W:|E:)' "$build.log" || true

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvo-install.XXXXXX")
trap '[ -n "${ORVO_KEEP_SCRATCH:-}" ] || rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
root=$scratch/root
mkdir -m 755 "$root"
for deb in "$build"/*.deb; do dpkg -x "$deb" "$root"; done
chmod 755 "$root"  # dpkg -x gives it the mode of the archives' top folder
libdir=$(dirname "$(find "$root/usr/lib" -name 'libproVer.so.1' | head -n 1)")
# The maintainer steps: the libraries' ldconfig trigger, the file types' one.
ldconfig -n "$libdir"
command -v update-mime-database >/dev/null && update-mime-database "$root/usr/share/mime" >/dev/null 2>&1
bin=$root/usr/bin

failed=0
ok() { echo "  ok  $*"; }
bad() { echo "  FAILED  $*" >&2; failed=1; }

# The test CA (root and qualified CA) and a CAdES file signed under it.
pki=$scratch/pki
bash "$src/tests/pki/make-pki.sh" "$pki" >/dev/null 2>&1
chmod -R a+rX "$pki"

snapshot() {
  find "$root/usr" -printf '%p %s %T@ %m\n' | sort
  find /usr/share/orvoKV -printf '%p %s %T@ %m\n' 2>/dev/null | sort || true
}
before=$(snapshot)

# Two users the machine does not know, each with an empty home.
free_uid() {
  local u=$1
  while getent passwd "$u" >/dev/null || [ -n "$(find /tmp /var/tmp -maxdepth 1 -uid "$u" -print -quit 2>/dev/null)" ]; do
    u=$((u + 1))
  done
  echo "$u"
}
uid1=$(free_uid 47001)
uid2=$(free_uid $((uid1 + 1)))
for u in "$uid1" "$uid2"; do
  mkdir -p "$scratch/home-$u/tmp"
  chown -R "$u:$u" "$scratch/home-$u"
  # The home is open to others: the suite's own folders must close themselves.
  chmod 755 "$scratch/home-$u"
done
as() {  # as UID command...: the user's fresh environment, offscreen
  local u=$1 h=$scratch/home-$1; shift
  (cd "$h" && setpriv --reuid="$u" --regid="$u" --clear-groups env -i PATH=/usr/bin:/bin HOME="$h" \
    XDG_CONFIG_HOME="$h/.config" XDG_DATA_HOME="$h/.local/share" XDG_STATE_HOME="$h/.local/state" \
    XDG_CACHE_HOME="$h/.cache" XDG_RUNTIME_DIR="$h/tmp" TMPDIR="$h/tmp" QT_QPA_PLATFORM=offscreen \
    LD_LIBRARY_PATH="$libdir" "$@")
}
report_of() { find "$scratch/home-$1" -name pvlog.xml -type f -print -quit; }
status_of() {  # status_of UID: the signer status in the user's last signdesk report
  local r=$scratch/report-$1.xml
  [ -s "$r" ] && sed -n 's:.*<status>\(.*\)</status>.*:\1:p' "$r" | head -n 1
  return 0
}
verify() {  # verify UID FILE: signdesk opens (and verifies) the file, ended by SIGTERM once its report is
  # whole (kept as $scratch/report-UID.xml: the program removes its folder as it ends)
  local pidfile=$scratch/signdesk.pid r=""
  find "$scratch/home-$1" -name pvlog.xml -type f -delete
  rm -f "$pidfile"
  as "$1" sh -c 'echo $$ > "$0"; exec timeout 20 "$1" "$2"' "$pidfile" "$bin/signdesk" "$2" >/dev/null 2>&1 &
  local job=$!
  rm -f "$scratch/report-$1.xml"
  for _ in $(seq 1 200); do
    r=$(report_of "$1")
    [ -n "$r" ] && grep -q '</proVer>' "$r" && cp "$r" "$scratch/report-$1.xml" && break
    sleep 0.1
  done
  [ -s "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
  wait "$job" 2>/dev/null || true
}
run_for() {  # run_for UID WANTED-STATUS command...
  local u=$1 want=$2; shift 2
  set +e; as "$u" "$@" >"$scratch/out" 2>&1; local got=$?; set -e
  [ "$got" -eq "$want" ] || { cat "$scratch/out" >&2; return 1; }
}

echo "== first user ($uid1)"
h1=$scratch/home-$uid1
signed=$h1/signed.p7m
cp "$pki/signed-cades.p7m" "$signed"
chmod 644 "$signed"
verify "$uid1" "$signed"
s=$(status_of "$uid1")
[ -n "$s" ] && [ "$s" != OK ] && ok "before the import the file does not verify ($s)" || bad "status with no CA: '$s'"
[ -z "$(find "$h1/tmp" -name 'tqtmpdir-*' -print -quit)" ] && ok "signdesk ended by SIGTERM removed its folder" \
  || bad "signdesk left its folder after SIGTERM: $(find "$h1/tmp" -name 'tqtmpdir-*')"
run_for "$uid1" 2 "$bin/orvo-calist" add "$pki/signer.pem" && ok "a signer certificate is refused as CA" \
  || bad "orvo-calist took a signer certificate"
run_for "$uid1" 3 "$bin/orvo-calist" --system add "$pki/root.pem" && ok "the system list is refused to a user" \
  || bad "orvo-calist --system as a user"
run_for "$uid1" 0 "$bin/orvo-calist" add "$pki/root.pem" "$pki/ca.pem" && ok "the test CAs imported" \
  || bad "orvo-calist add"
[ -f "$h1/.local/share/orvoKV/caCertsList" ] && ok "the CA list is the user's: ${h1#"$scratch"/}/.local/share/orvoKV" \
  || bad "no user CA list"
run_for "$uid1" 0 "$bin/orvo-calist" list && grep -q "Orvo Test Qualified CA" "$scratch/out" \
  && ok "orvo-calist list shows the imported CA" || bad "orvo-calist list"
verify "$uid1" "$signed"
[ "$(status_of "$uid1")" = OK ] && ok "signdesk verifies the file against the imported CA" \
  || bad "signdesk did not verify the file (status '$(status_of "$uid1")')"
# The CRL cache: two verifications with the CRL check on, one download.
probe=$scratch/crl-probe
g++ -std=c++17 -O1 -I "$build/generated" -I "$src/prover/verifier" "$src/scripts/install-check-crl.cpp" \
  "$libdir/libproVer.so.1" -o "$probe"
chmod 755 "$probe"
python3 "$src/scripts/install-check-proxy.py" "$pki/ca.crl.der" "$scratch/proxy.log" "$scratch/proxy.port" &
proxy=$!
for _ in $(seq 1 50); do [ -s "$scratch/proxy.port" ] && break; sleep 0.1; done
port=$(cat "$scratch/proxy.port")
cache=$h1/.local/share/orvoKV/crlCache
reports=$h1/reports
mkdir -m 700 "$reports"
chown "$uid1:$uid1" "$reports"
run_for "$uid1" 0 "$probe" "$signed" "$port" "$reports/crl1.xml" || bad "the verification with the CRL check failed"
first=$(stat -c '%Y %s' "$cache" 2>/dev/null; sha256sum "$cache" 2>/dev/null)
sleep 1.1
run_for "$uid1" 0 "$probe" "$signed" "$port" "$reports/crl2.xml" || bad "the second verification with the CRL check failed"
second=$(stat -c '%Y %s' "$cache" 2>/dev/null; sha256sum "$cache" 2>/dev/null)
kill "$proxy" 2>/dev/null || true
wait "$proxy" 2>/dev/null || true
[ -s "$cache" ] && grep -q '<crlThisUpdate>' "$reports/crl1.xml" \
  && ok "the CRL was fetched and crlCache written in the user's data folder" \
  || bad "no crlCache in $h1/.local/share/orvoKV (requests: $(wc -l < "$scratch/proxy.log"))"
[ -n "$first" ] && [ "$first" = "$second" ] && grep -q '<crlThisUpdate>' "$reports/crl2.xml" \
  && ok "the second verification used the cached CRL and left crlCache unwritten" \
  || bad "the CRL cache was not reused: '$first' then '$second'"
[ -s "$h1/.local/state/orvoKV/LOGproVer.log" ] && ok "LOGproVer.log in the user's state folder" \
  || bad "no LOGproVer.log in $h1/.local/state/orvoKV"

# The development package alone: its headers and pkg-config files in the scratch
# root, the files' prefix moved there (the system's pkg-config files only for Qt,
# which kvcrypto.h names).
devprobe=$scratch/dev-probe
pc=$scratch/pkgconfig
mkdir -p "$pc"
for f in "$libdir"/pkgconfig/*.pc; do sed "s|^prefix=/usr\$|prefix=$root/usr|" "$f" > "$pc/${f##*/}"; done
if flags=$(PKG_CONFIG_PATH="$pc" pkg-config --cflags --libs proVer kvcrypto qzpdfsign) &&
    g++ -std=c++17 "$src/scripts/install-check-dev.cpp" $flags -o "$devprobe" 2>"$scratch/dev.log"; then
  chmod 755 "$devprobe"
  run_for "$uid1" 0 "$devprobe" "$h1/.local/share/orvoKV" "$signed" "$reports/dev.xml" \
    && grep -q '<status>OK</status>' "$reports/dev.xml" \
    && ok "a program built with pkg-config against liborvokv-dev verifies the file" \
    || bad "the program built against liborvokv-dev did not verify the file"
else
  cat "$scratch/dev.log" >&2
  bad "no program could be built against liborvokv-dev with pkg-config (flags: ${flags:-none})"
fi

# The card programs find no reader: the card library logs it.
for p in certView selfCheck; do as "$uid1" timeout 5 "$bin/$p" >/dev/null 2>&1 || true; done
[ -s "$h1/.local/state/orvoKV/kvcrypto.log" ] && ok "kvcrypto.log in the user's state folder" \
  || bad "no kvcrypto.log in $h1/.local/state/orvoKV"
ini=$h1/.config/orvoKV/signdesk.ini
[ -f "$ini" ] && [ "$(stat -c %a "$ini")" = 600 ] && ok "signdesk.ini in the user's config folder, 0600" \
  || bad "settings: $(ls -l "$ini" 2>&1)"
for d in .config/orvoKV .local/share/orvoKV .local/state/orvoKV; do
  m=$(stat -c %a "$h1/$d" 2>/dev/null || echo missing)
  [ "$m" = 700 ] || bad "$d is $m, not 700"
done
[ -z "$(find "$h1" -perm -o+w ! -type l -print -quit)" ] && ok "no world-writable file" \
  || bad "world-writable: $(find "$h1" -perm -o+w ! -type l)"

echo "== second user ($uid2)"
h2=$scratch/home-$uid2
cp "$pki/signed-cades.p7m" "$h2/signed.p7m"
chmod 644 "$h2/signed.p7m"
verify "$uid2" "$h2/signed.p7m"
s=$(status_of "$uid2")
[ -n "$s" ] && [ "$s" != OK ] && ok "the first user's CA is not the second's ($s)" || bad "second user's status: '$s'"
[ ! -e "$h2/.local/share/orvoKV/caCertsList" ] && ok "the second user has no CA list of the first's" \
  || bad "a CA list appeared for the second user"
seen=""
while IFS= read -r f; do
  as "$uid2" cat "$f" >/dev/null 2>&1 && seen+=" ${f#"$scratch"/}"
done < <(find "$h1" -mindepth 2 -type f)
[ -z "$seen" ] && ok "the second user reads none of the first's files" || bad "readable by the second user:$seen"

echo "== nothing written under /usr"
[ "$(snapshot)" = "$before" ] && ok "the installed tree and /usr/share/orvoKV are as they were" \
  || bad "changed under /usr: $(diff <(echo "$before") <(snapshot) | head -n 10)"

if [ "$failed" -ne 0 ]; then
  echo "install check: FAILED" >&2
  exit 1
fi
echo "install check: passed (${SECONDS}s)"
