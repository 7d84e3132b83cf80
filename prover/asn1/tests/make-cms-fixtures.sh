#!/usr/bin/env bash
# Makes the CMS, PKCS#7, time-stamp and digested/encrypted-data samples the
# CMS tests read, with openssl, from the shared test PKI into the folder given:
#   cms-attached.p7m      cms -sign -nodetach, DER, chain certificate added
#   cms-detached.p7s      cms -sign, detached content
#   cms-stream.p7m        cms -sign -stream: indefinite-length BER
#   cms-cades.p7m         cms -sign -cades (signingCertificateV2)
#   cms-two-signers.p7m   two signer infos (signer and auth)
#   cms-keyid.p7m         -keyid: SignedData version 3, subjectKeyIdentifier sid
#   cms-noattr.p7m        -noattr: no signed attributes
#   pkcs7-smime.p7m       smime -sign: PKCS#7 signed data version 1
#   cms-bad-sig.p7m       cms-attached.p7m with the last signature byte flipped
#   tsq-sha256.tsq        ts -query -sha256 -cert (nonce, certReq)
#   tsq-sha1-nonce.tsq    ts -query -sha1 -no_nonce -tspolicy
#   tsr-sha256.tsr        reply with ess_cert_id_alg sha256 and certificates
#   tsr-sha1.tsr          reply with ess_cert_id_alg sha1 (signingCertificate), no certificates
#   tst-sha256.tst        -token_out of the sha256 reply
#   tsr-rejected.tsr      reply to a query with an unaccepted digest (status 2)
#   digested.p7           cms -digest_create
#   encrypted.p7          cms -EncryptedData_encrypt -des3
#   tsa-sha1.cnf, tsa-sha256.cnf   the TSA configurations (own serial file)
#   stamped.txt           the data the time-stamp queries are made over
#   ec.der                a P-256 certificate of the test CA, with a subject key identifier
set -euo pipefail
pki=$(cd "${1:?usage: make-cms-fixtures.sh PKIDIR OUTDIR}" && pwd)
out=${2:?usage: make-cms-fixtures.sh PKIDIR OUTDIR}
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$out"
export OPENSSL_CONF=/dev/null

data=$pki/data.txt
sign() { openssl cms -sign -binary -in "$data" -signer "$pki/signer.pem" -inkey "$pki/signer.key" -md sha256 "$@"; }
sign -nodetach -certfile "$pki/ca.pem" -outform DER -out cms-attached.p7m
sign -outform DER -out cms-detached.p7s
sign -nodetach -stream -outform DER -out cms-stream.p7m
sign -nodetach -cades -outform DER -out cms-cades.p7m
sign -nodetach -signer "$pki/auth.pem" -inkey "$pki/auth.key" -outform DER -out cms-two-signers.p7m
sign -nodetach -keyid -outform DER -out cms-keyid.p7m
sign -nodetach -noattr -outform DER -out cms-noattr.p7m
openssl smime -sign -binary -nodetach -in "$data" -signer "$pki/signer.pem" -inkey "$pki/signer.key" \
  -md sha256 -outform DER -out pkcs7-smime.p7m
cp cms-attached.p7m cms-bad-sig.p7m
size=$(stat -c %s cms-bad-sig.p7m)
last=$(od -An -tu1 -j $((size - 1)) -N1 cms-bad-sig.p7m | tr -d ' ')
printf "$(printf '\\%03o' $((last ^ 1)))" | dd of=cms-bad-sig.p7m bs=1 seek=$((size - 1)) conv=notrunc status=none

for alg in sha1 sha256; do
  sed -e "s|^serial = .*|serial = $out/tsaserial|" -e "s|^ess_cert_id_alg = .*|ess_cert_id_alg = $alg|" \
    "$pki/tsa.cnf" > "tsa-$alg.cnf"
done
echo 01 > tsaserial
printf 'Documento da marcare.\n' > stamped.txt
openssl ts -query -data stamped.txt -sha256 -cert -out tsq-sha256.tsq 2>/dev/null
openssl ts -query -data stamped.txt -sha1 -no_nonce -tspolicy 1.3.6.1.4.1.99999.2.2 -out tsq-sha1-nonce.tsq 2>/dev/null
openssl ts -query -data stamped.txt -sha1 -out tsq-nocert.tsq 2>/dev/null
openssl ts -reply -config tsa-sha256.cnf -queryfile tsq-sha256.tsq -out tsr-sha256.tsr 2>/dev/null
openssl ts -reply -config tsa-sha1.cnf -queryfile tsq-nocert.tsq -out tsr-sha1.tsr 2>/dev/null
openssl ts -reply -config tsa-sha256.cnf -queryfile tsq-sha256.tsq -token_out -out tst-sha256.tst 2>/dev/null
openssl ts -query -data stamped.txt -md5 -out tsq-md5.tsq 2>/dev/null
openssl ts -reply -config tsa-sha256.cnf -queryfile tsq-md5.tsq -out tsr-rejected.tsr 2>/dev/null || true

openssl cms -digest_create -binary -in "$data" -md sha256 -outform DER -out digested.p7
openssl cms -EncryptedData_encrypt -binary -in "$data" -des3 \
  -secretkey 0123456789ABCDEFFEDCBA98765432100123456789ABCDEF -outform DER -out encrypted.p7

openssl ecparam -name prime256v1 -genkey -noout -out ec.key
openssl req -new -key ec.key -subj "/C=IT/O=Orvo Test/CN=EC" -out ec.csr
printf 'subjectKeyIdentifier=hash\nkeyUsage=critical,nonRepudiation\n' > ec.ext
openssl x509 -req -in ec.csr -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -set_serial 0x4543 -days 3650 -extfile ec.ext \
  -outform DER -out ec.der 2>/dev/null
rm -f ec.csr ec.ext
touch .stamp
