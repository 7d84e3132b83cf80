#!/usr/bin/env bash
# The run command's embedded default, made once in an installed tree and reused:
# a demo CA, the suite's own software token (libproVer as PKCS#11 module, a disk
# slot in the tree) holding an RSA-2048 key with a certificate of that CA, the
# CA in the tree's CA list, a signdesk.ini in token mode naming module and slot,
# and a sample document. Every step says whether it made or kept its part.
# Usage: demo-setup.sh PREFIX DEMO_TOOL
#   PREFIX     the installed tree (bin/, lib/, share/orvoKV/)
#   DEMO_TOOL  the orvo-demo helper (CA list)
set -euo pipefail
prefix=$1
demo_tool=$2
share=$prefix/share/orvoKV
demo=$prefix/demo
module=$prefix/lib/libproVer.so.1
slot=1
export PKCS11SLOT=$demo/token/slot
umask 077

say() { echo "  demo: $*"; }
die() { echo "demo set-up: $*" >&2; exit 1; }

[ -f "$module" ] || die "no $module: install the suite into $prefix first"
# The programs keep the module path in a 64-byte buffer.
[ "${#module}" -le 63 ] || die "the module path $module is longer than 63 characters: choose a shorter PREFIX"
command -v pkcs11-tool >/dev/null || die "pkcs11-tool is missing (package opensc)"
command -v openssl >/dev/null || die "openssl is missing"
mkdir -p "$demo/ca" "$demo/token" "$demo/work" "$share"

p11() { pkcs11-tool --module "$module" --slot "$slot" "$@"; }

# ---- demo CA -------------------------------------------------------------------
ca=$demo/ca
if [ -s "$ca/demo-ca.pem" ] && [ -s "$ca/demo-ca.key" ]; then
  say "demo CA kept ($ca/demo-ca.pem)"
else
  if [ -f "$demo/token/complete" ]; then
    die "the demo CA in $ca is gone but the demo token still holds a key certified by it;" \
      "the token is left as it is. To start the demo anew remove $demo and run again."
  fi
  cat > "$ca/ca.cnf" <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
C = IT
O = orvoKV Demo
CN = orvoKV Demo CA
[ca_ext]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[signer_ext]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
  openssl req -x509 -new -newkey rsa:2048 -nodes -sha256 -days 3650 -config "$ca/ca.cnf" \
    -extensions ca_ext -keyout "$ca/demo-ca.key.new" -out "$ca/demo-ca.pem.new" 2>/dev/null
  mv "$ca/demo-ca.key.new" "$ca/demo-ca.key"
  mv "$ca/demo-ca.pem.new" "$ca/demo-ca.pem"
  rm -f "$share/.demo-ca-listed"
  say "demo CA made ($ca/demo-ca.pem)"
fi

# ---- demo PIN --------------------------------------------------------------------
if [ -s "$demo/PIN" ]; then
  pin=$(cat "$demo/PIN")
else
  # Eight digits, as the PIN pad takes them.
  pin=$(od -An -N8 -tu1 /dev/urandom | awk '{for (i = 1; i <= NF; i++) printf "%d", $i % 10}')
  echo "$pin" > "$demo/PIN.new" && mv "$demo/PIN.new" "$demo/PIN"
  rm -f "$demo/token/complete"
  say "demo PIN made ($demo/PIN)"
fi
so_pin=87654321

# ---- demo token --------------------------------------------------------------------
work=$demo/work
if [ -f "$demo/token/complete" ] && [ -f "${PKCS11SLOT}0$slot" ]; then
  say "demo token kept (slot $slot, files ${PKCS11SLOT}0*): its key is not touched"
else
  if [ -f "${PKCS11SLOT}0$slot" ]; then
    say "the demo token was left half-made by an earlier run: initialising it again"
  fi
  # The signer's key and certificate are made outside first and kept until the
  # token holds them all, so an interrupted run can finish with the same key.
  if [ ! -s "$work/signer.key" ] || [ ! -s "$work/signer.der" ]; then
    openssl genrsa -out "$work/signer.key" 2048 2>/dev/null
    # Named as a qualified signer is: given name, surname, a fiscal-code serial
    # number and a qualifier, which the result tables show.
    openssl req -new -key "$work/signer.key" \
      -subj "/C=IT/O=orvoKV Demo/CN=Demo Firmatario/GN=Demo/SN=Firmatario/serialNumber=TINIT-DMOFRM00A01H501X/dnQualifier=DEMO0001" \
      -out "$work/signer.csr" 2>/dev/null
    openssl x509 -req -in "$work/signer.csr" -CA "$ca/demo-ca.pem" -CAkey "$ca/demo-ca.key" \
      -CAcreateserial -days 730 -sha256 -extfile "$ca/ca.cnf" -extensions signer_ext \
      -outform DER -out "$work/signer.der" 2>/dev/null
    say "demo signer key and certificate made (Demo Firmatario, issued by orvoKV Demo CA)"
  fi
  openssl rsa -in "$work/signer.key" -outform DER -out "$work/signer-key.der" 2>/dev/null
  openssl rsa -in "$work/signer.key" -pubout -outform DER -out "$work/signer-pub.der" 2>/dev/null
  # A slot without its file holds an uninitialised token: pkcs11-tool makes it.
  rm -f "${PKCS11SLOT}"0"$slot"*
  p11 --init-token --so-pin "$so_pin" --label "orvoKV Demo" >/dev/null 2>&1 || die "pkcs11-tool --init-token failed"
  p11 --login --login-type so --so-pin "$so_pin" --init-pin --pin "$pin" >/dev/null 2>&1 || die "pkcs11-tool --init-pin failed"
  for kind in privkey pubkey cert; do
    case $kind in privkey) f=signer-key.der ;; pubkey) f=signer-pub.der ;; cert) f=signer.der ;; esac
    usage=
    [ "$kind" = cert ] || usage=--usage-sign
    p11 --login --pin "$pin" --write-object "$work/$f" --type "$kind" --id 01 --label "Demo Firma" $usage \
      >/dev/null 2>&1 || die "writing the $kind to the demo token failed"
  done
  touch "$demo/token/complete"
  cp "$work/signer.der" "$demo/token/signer.der"
  rm -f "$work"/signer*
  say "demo token made: slot $slot of $module, files ${PKCS11SLOT}0*, key and certificate with CKA_ID 01"
fi

# ---- CA list of the tree --------------------------------------------------------------
# The tree's CA list holds the demo CA only: the stage trusts nothing else.
fingerprint=$(openssl x509 -in "$ca/demo-ca.pem" -noout -fingerprint -sha256)
if [ -s "$share/caCertsList" ] && [ "$(cat "$share/.demo-ca-listed" 2>/dev/null)" = "$fingerprint" ]; then
  say "CA list kept ($share/caCertsList, the demo CA)"
else
  (umask 022; "$demo_tool" calist "$share" "$ca/demo-ca.pem" "$demo/work/proVer-demo.log") ||
    die "no CA list was made in $share"
  [ -s "$share/caCertsList" ] || die "the verification library wrote no $share/caCertsList"
  echo "$fingerprint" > "$share/.demo-ca-listed"
  say "CA list made ($share/caCertsList, the demo CA)"
fi

# ---- settings file ---------------------------------------------------------------------
ini=$share/signdesk.ini
# The installed tree holds the system's default settings, which name no card:
# the demo's settings take their place, with the defaults kept.
default_ini=$(dirname "$demo_tool")/packaging/signdesk.ini
if [ -f "$ini" ] && [ -f "$default_ini" ] && cmp -s "$ini" "$default_ini"; then
  { printf '[Settings]\nTokenUSB=true\nreader=\np11lib=%s\np11slot=%s\n' "$module" "$slot"
    sed '1{/^\[Settings\]$/d}' "$default_ini"
    printf '\n[settings]\np11lib=%s\np11slot=%s\n' "$module" "$slot"
  } > "$ini.new"
  chmod 600 "$ini.new"
  mv "$ini.new" "$ini"
  say "settings made from the installed default ($ini, mode 0600, token mode: module $module, slot $slot)"
elif [ -f "$ini" ]; then
  if grep -qx "TokenUSB=true" "$ini" && grep -qx "p11lib=$module" "$ini"; then
    say "settings kept ($ini, token mode, module $module, slot $slot)"
  else
    say "settings $ini exist and do not name the demo token: left as they are (remove the file to get the demo's)"
  fi
else
  printf '[Settings]\nTokenUSB=true\nreader=\np11lib=%s\np11slot=%s\n\n[settings]\np11lib=%s\np11slot=%s\n' \
    "$module" "$slot" "$module" "$slot" > "$ini.new"
  chmod 600 "$ini.new"
  mv "$ini.new" "$ini"
  say "settings made ($ini, mode 0600, token mode: module $module, slot $slot)"
fi

# ---- sample document --------------------------------------------------------------------
mkdir -p "$demo/sample"
if [ ! -s "$demo/sample/Demo-documento.txt" ]; then
  printf 'Documento di prova della demo di orvoKV.\nDemo sample document, to be signed with the demo token.\n' \
    > "$demo/sample/Demo-documento.txt"
fi
echo "  demo PIN: $pin (also in $demo/PIN)"
