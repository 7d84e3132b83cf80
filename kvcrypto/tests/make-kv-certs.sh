#!/usr/bin/env bash
# Makes the certificates of the certificate-field tests that the shared test PKI
# does not have, self-signed with one key, into the folder given:
#   old-layout.pem   nonRepudiation, commonName "ROSSI/MARIO/RSSMRA80A01H501U/123456"
#   utf8-cn.pem      commonName "CITTÀ DI PROVA" (UTF8String), digitalSignature
#   pseudonym.pem    nonRepudiation, pseudonym "Topolino", serialNumber "pseudonimo"
#   serial5.pem      a 5-byte serial number, no key usage
#   encipher.pem     keyEncipherment only
#   utc2049.pem      notAfter a UTCTime in 2049
#   gen2051.pem      notAfter a GeneralizedTime in 2051
#   expired.pem      valid in January 2020 only (made under faketime)
#   future.pem       valid from 2040 on (made under faketime)
# each also as .der. Each run starts from an empty folder; .stamp marks completion.
set -euo pipefail
out=${1:?usage: make-kv-certs.sh OUTDIR}
rm -rf "$out"; mkdir -p "$out"; cd "$out"
openssl genrsa -out key.pem 2048 2>/dev/null

# [WHEN=time] make name serial days keyUsage dn-lines...
make() {
  local name=$1 serial=$2 days=$3 usage=$4; shift 4
  local clock=()
  [ -n "${WHEN:-}" ] && clock=(faketime "$WHEN")
  {
    echo "[ req ]"; echo "distinguished_name = dn"; echo "prompt = no"; echo "utf8 = yes"
    echo "string_mask = utf8only"; echo "x509_extensions = ext"
    echo "[ dn ]"; printf '%s\n' "$@"
    echo "[ ext ]"; echo "basicConstraints = CA:false"
    [ -n "$usage" ] && echo "keyUsage = critical,$usage"
  } > "$name.cnf"
  "${clock[@]}" openssl req -new -x509 -config "$name.cnf" -key key.pem -sha256 -days "$days" \
    -set_serial "$serial" -out "$name.pem"
  openssl x509 -in "$name.pem" -outform DER -out "$name.der"
}

make old-layout 0x1001 365 nonRepudiation "C = IT" "O = Orvo Test" \
  "CN = ROSSI/MARIO/RSSMRA80A01H501U/123456" "SN = ROSSI" "GN = MARIO"
make utf8-cn 0x1002 365 digitalSignature "C = IT" "CN = CITTÀ DI PROVA"
make pseudonym 0x1003 365 nonRepudiation "C = IT" "CN = PSEUDO" "pseudonym = Topolino" \
  "serialNumber = pseudonimo"
make serial5 0x0102030405 365 "" "C = IT" "CN = Serial Five"
make encipher 0x1004 365 keyEncipherment "C = IT" "CN = Encipher Only" "SN = VERDI" \
  "serialNumber = TINIT-VRDGPP80A01H501X"
make utc2049 0x1005 8200 nonRepudiation "C = IT" "CN = Until 2049"
make gen2051 0x1006 8800 nonRepudiation "C = IT" "CN = Until 2051"
WHEN="2020-01-01 00:00:00" make expired 0x1007 30 nonRepudiation "C = IT" "CN = Expired"
WHEN="2040-01-01 00:00:00" make future 0x1008 30 nonRepudiation "C = IT" "CN = Future"
rm -f ./*.cnf
touch .stamp
