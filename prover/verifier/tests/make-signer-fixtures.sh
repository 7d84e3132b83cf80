#!/usr/bin/env bash
# Makes the inputs of the signer verdict table from the shared test PKI, into
# the folder given (openssl cms for envelopes, openssl ts for time stamps,
# Python with asn1crypto for the broken forms):
#   doc.txt               the signed document
#   default.p7m           cms -sign -binary -nodetach (SignedData version 1, no ESS attribute)
#   cades.p7m             -cades: signingCertificateV2
#   cades-sha1.p7m        -cades -md sha1: signingCertificate (version 1)
#   keyid.p7m             -keyid: SignedData version 3
#   detached.p7s          detached, over doc.txt
#   two.p7m               two signers: signer.pem, then auth.pem (no nonRepudiation)
#   noattr.p7m            -noattr: no signed attributes
#   sha384.p7m            -md sha384
#   flipped-sig.p7m       default.p7m with one byte of the signature value flipped
#   wrong-md.p7m          default.p7m with one byte of the messageDigest value flipped
#   doc.tsr, doc.tst      ts -reply over doc.txt (response and -token_out token)
#   doc-sha1.tsr          the same with a SHA-1 signing TSA (ts -reply -sha1 equivalent)
set -euo pipefail
. "$(dirname "$0")/fixture-common.sh"
fixture_begin make-signer-fixtures.sh "$@"

printf 'Documento di prova per la tabella dei firmatari.\nSeconda riga.\n' > doc.txt
sign() { openssl cms -sign -binary -certfile "$pki/ca.pem" "$@"; }
me=(-signer "$pki/signer.pem" -inkey "$pki/signer.key")
sign "${me[@]}" -nodetach -md sha256 -in doc.txt -outform DER -out default.p7m
sign "${me[@]}" -nodetach -md sha256 -cades -in doc.txt -outform DER -out cades.p7m
sign "${me[@]}" -nodetach -md sha1 -cades -in doc.txt -outform DER -out cades-sha1.p7m
sign "${me[@]}" -nodetach -md sha256 -keyid -in doc.txt -outform DER -out keyid.p7m
sign "${me[@]}" -md sha256 -in doc.txt -outform DER -out detached.p7s
sign "${me[@]}" -signer "$pki/auth.pem" -inkey "$pki/auth.key" -nodetach -md sha256 -in doc.txt \
  -outform DER -out two.p7m
sign "${me[@]}" -nodetach -md sha256 -noattr -in doc.txt -outform DER -out noattr.p7m
sign "${me[@]}" -nodetach -md sha384 -in doc.txt -outform DER -out sha384.p7m

"$py" - <<'PY'
from asn1crypto import cms

def edit(src, dst, locate):
    data = bytearray(open(src, 'rb').read())
    info = cms.ContentInfo.load(bytes(data))
    signer = info['content']['signer_infos'][0]
    at = locate(bytes(data), signer)
    data[at] ^= 0x01
    # The edit must leave a well-formed envelope.
    cms.ContentInfo.load(bytes(data)).native
    open(dst, 'wb').write(data)

def signature_byte(data, signer):
    value = signer['signature'].contents
    at = data.rfind(value)
    assert at > 0 and data.count(value) == 1
    return at + len(value) // 2

def digest_byte(data, signer):
    for attr in signer['signed_attrs']:
        if attr['type'].native == 'message_digest':
            value = attr['values'][0].native
            assert data.count(value) == 1
            return data.find(value) + 3
    raise SystemExit('no messageDigest')

edit('default.p7m', 'flipped-sig.p7m', signature_byte)
edit('default.p7m', 'wrong-md.p7m', digest_byte)
PY

tsa_config
sed -e 's|^signer_digest = .*|signer_digest = sha1|' tsa.cnf > tsa-sha1.cnf
stamp tsa.cnf doc.txt doc.tsr
stamp tsa.cnf doc.txt doc.tst -token_out
stamp tsa-sha1.cnf doc.txt doc-sha1.tsr
rm -f tsaserial* tsa.cnf tsa-sha1.cnf

touch .stamp
