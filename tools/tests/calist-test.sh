#!/usr/bin/env bash
# orvo-calist against CA certificates made here with openssl: a root and an
# intermediate CA go in (PEM and DER), the list shows them and is read by the
# library; files that do not verify (a leaf, a root whose signature was altered,
# a CA whose issuer is unknown, a file with no certificate) are refused with
# exit 2 and leave the list as it was, and so is a trusted list whose signature
# does not verify; a folder that cannot be written gives 3. A name that is not a
# regular file (a folder, a FIFO, a device node made here) or a file past the
# bound is refused at once with 2; the list written through the user's own link
# reaches its target, and one planted by another uid in a sticky folder is
# replaced with its target untouched. A list that is not a regular file (a FIFO
# with or without a reader, the user's link to /proc/self/fd/1, a device) is
# refused at once with 2 by every command and left as it was.
# usage: calist-test.sh ORVO-CALIST
set -euo pipefail
tool=$1
work=$(mktemp -d)
reader=
trap '[ -z "$reader" ] || kill "$reader" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

ext=ext.cnf
printf '[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n[leaf]\nbasicConstraints=CA:FALSE\n' > $ext
mk_root() {  # name
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 30 -subj "/O=Prova/CN=$1" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
mk_issued() {  # name issuer section
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/O=Prova/CN=$1" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 30 -out "$1.pem" \
    -extfile $ext -extensions "$3" 2>/dev/null
}
mk_root root
mk_root other
mk_issued inter root ca
mk_issued leaf inter leaf
mk_issued stray other ca
openssl x509 -in inter.pem -outform DER -out inter.der
# The root with one byte of its signature changed.
openssl x509 -in root.pem -outform DER -out root.der
python3 - <<'PY'
b = bytearray(open("root.der", "rb").read())
b[-10] ^= 0x01
open("bad-root.der", "wb").write(bytes(b))
PY
echo "no certificate here" > junk.pem

list=$work/list
mkdir -p "$list"
expect() {  # status command...
  local want=$1; shift
  set +e; "$@" > out.txt 2> err.txt; local got=$?; set -e
  [ "$got" -eq "$want" ] || { cat out.txt err.txt >&2; fail "$* ended with $got, expected $want"; }
}

expect 2 "$tool" --folder "$list" add inter.der
grep -q "firma del certificato non" err.txt || fail "the unknown issuer is not told: $(cat err.txt)"
[ ! -e "$list/caCertsList" ] || fail "a refused file wrote the list"

expect 0 "$tool" --folder "$list" add root.pem
expect 0 "$tool" --folder "$list" add inter.der
grep -q "2 CA" out.txt || fail "two CAs expected: $(cat out.txt)"
sum=$(sha256sum "$list/caCertsList")

for bad in leaf.pem bad-root.der stray.pem junk.pem; do
  expect 2 "$tool" --folder "$list" add "$bad"
  [ "$(sha256sum "$list/caCertsList")" = "$sum" ] || fail "$bad changed the list"
done
# One bad file among good ones: nothing is added.
expect 2 "$tool" --folder "$list" add other.pem leaf.pem
[ "$(sha256sum "$list/caCertsList")" = "$sum" ] || fail "a mixed set changed the list"

expect 0 "$tool" --folder "$list" list
grep -q "CN=root" out.txt && grep -q "CN=inter" out.txt || fail "the list does not show both CAs: $(cat out.txt)"
grep -q "(2 CA)" out.txt || fail "count: $(cat out.txt)"
mode=$(stat -c %a "$list/caCertsList")
[ "$mode" = 644 ] || fail "list mode $mode"

# A trusted list without a signature that verifies is refused and changes nothing.
cat > tsl.xml <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<TrustServiceStatusList><TrustServiceProviderList><TrustServiceProvider><TSPServices><TSPService>
<ServiceInformation><ServiceDigitalIdentity><DigitalId><X509Certificate>MIIB</X509Certificate></DigitalId>
</ServiceDigitalIdentity></ServiceInformation></TSPService></TSPServices></TrustServiceProvider>
</TrustServiceProviderList></TrustServiceStatusList>
XML
expect 2 "$tool" --folder "$list" import-tsl tsl.xml root.pem
[ "$(sha256sum "$list/caCertsList")" = "$sum" ] || fail "an unsigned trusted list changed the list"
expect 2 "$tool" --folder "$list" import-tsl tsl.xml junk.pem

expect 0 "$tool" --folder "$work/empty" list
grep -q "nessuna lista" out.txt || fail "a missing list: $(cat out.txt)"
expect 3 "$tool" --folder "$work/missing/folder" add root.pem
expect 1 "$tool" --folder "$list" add
expect 1 "$tool" remove root.pem
expect 0 "$tool" --help
grep -q "^uso: orvo-calist" out.txt || fail "--help: $(cat out.txt err.txt)"

mkdir notafile
mkfifo fifo
odd="notafile fifo"
if mknod zero c 1 5 2>/dev/null; then odd="$odd zero"; fi
for f in $odd; do
  expect 2 timeout 10 "$tool" --folder "$list" add "$f"
  grep -q "$f: non è un file" err.txt || fail "$f: $(cat err.txt)"
done
[ -d notafile ] && [ -p fifo ] || fail "the folder or the FIFO changed"
[ ! -e zero ] || [ -c zero ] || fail "the device is no longer a device"
head -c 5000000 /dev/urandom > big.pem
expect 2 "$tool" --folder "$list" add big.pem
grep -q "troppo grande" err.txt || fail "a file past the bound: $(cat err.txt)"

# The user's own link in a private folder leads to the list's file.
own=$work/own
mkdir -m 700 "$own"
: > "$work/own-list"
ln -s "$work/own-list" "$own/caCertsList"
expect 0 "$tool" --folder "$own" add root.pem
[ -L "$own/caCertsList" ] && [ -s "$work/own-list" ] || fail "the own link was not followed"

# Lists that are not regular files. Standard output is a pipe here, as in a
# terminal session: /proc/self/fd/1 then leads to that pipe.
expect_piped() {  # status command...
  local want=$1; shift
  set +e; timeout 20 "$@" 2> err.txt | cat > out.txt; local got=${PIPESTATUS[0]}; set -e
  [ "$got" -eq "$want" ] || { cat out.txt err.txt >&2; fail "$* ended with $got, expected $want"; }
}
odd_lists="fifo read-fifo proc"
mkdir "$work/lists"
for kind in $odd_lists; do mkdir -m 700 "$work/lists/$kind"; done
mkfifo "$work/lists/fifo/caCertsList" "$work/lists/read-fifo/caCertsList"
ln -s /proc/self/fd/1 "$work/lists/proc/caCertsList"
if mknod "$work/lists/devlist" c 1 3 2>/dev/null; then
  mkdir -m 700 "$work/lists/dev"
  mv "$work/lists/devlist" "$work/lists/dev/caCertsList"
  odd_lists="$odd_lists dev"
fi
# A reader waiting on the FIFO: it must neither get bytes nor see an end.
cat "$work/lists/read-fifo/caCertsList" > "$work/lists/read-fifo.got" &
reader=$!
for kind in $odd_lists; do
  for command in "add root.pem" "list" "import-tsl tsl.xml root.pem"; do
    # shellcheck disable=SC2086
    expect_piped 2 "$tool" --folder "$work/lists/$kind" $command
    grep -q "$work/lists/$kind/caCertsList: non è un file" err.txt || fail "$kind list, $command: $(cat err.txt)"
  done
done
[ -p "$work/lists/fifo/caCertsList" ] && [ -p "$work/lists/read-fifo/caCertsList" ] || fail "a FIFO list was replaced"
[ -L "$work/lists/proc/caCertsList" ] || fail "the link to /proc/self/fd/1 was replaced"
[ ! -e "$work/lists/dev/caCertsList" ] || [ -c "$work/lists/dev/caCertsList" ] || fail "the device at the list's name was replaced"
kill -0 "$reader" 2>/dev/null || fail "the FIFO's reader saw an end"
kill "$reader"
wait "$reader" 2>/dev/null || true
reader=
[ ! -s "$work/lists/read-fifo.got" ] || fail "the FIFO's reader got bytes"
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  shared=$(mktemp -d)
  chmod 755 "$shared"
  mkdir -m 1777 "$shared/sticky"
  echo "victim" > "$shared/victim"
  setpriv --reuid 4242 --regid 4242 --clear-groups ln -s "$shared/victim" "$shared/sticky/caCertsList"
  expect 0 "$tool" --folder "$shared/sticky" add root.pem
  [ "$(cat "$shared/victim")" = victim ] || { rm -rf "$shared"; fail "the planted link was followed"; }
  [ -f "$shared/sticky/caCertsList" ] && [ ! -L "$shared/sticky/caCertsList" ] || { rm -rf "$shared"; fail "the planted link stayed"; }
  rm -rf "$shared"
fi
echo "orvo-calist: all checks passed"
