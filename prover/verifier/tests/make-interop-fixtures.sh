#!/usr/bin/env bash
# Makes envelopes in the forms other programs write, from the shared test PKI,
# into the folder given (openssl cms for the envelopes, Python with asn1crypto
# for the BER re-encodings):
#   doc.txt                 the signed document
#   cades.p7m               cms -sign -cades: the RSA signer, SignedData version 1
#   keyid.p7m               cms -sign -cades -keyid: SignedData version 3
#   crls.p7m, keyid-crls.p7m           the two with the CA's CRL in crls [1]
#   crls-indef.p7m, keyid-crls-indef.p7m  the same, every length of the
#                           envelope down to the crls set indefinite (BER)
#   nested-octets.p7m       cades.p7m in BER with its content a constructed
#                           OCTET STRING whose segments are constructed in turn
#   ec.pem, ec.key          a P-256 signer certificate issued by the test CA
#   ec-unused.p7m           cades.p7m with ec.pem in its certificate set too
#   ec-signer.p7m           signed by ec.pem alone
#   rsa-ec.p7m              two signers: signer.pem, then ec.pem
#   pss.p7m                 the RSA signer with RSASSA-PSS
#   tsa-signer.p7m          signed by the test TSA (extended key usage:
#                           critical, time stamping only)
set -euo pipefail
. "$(dirname "$0")/fixture-common.sh"
fixture_begin make-interop-fixtures.sh "$@"

printf 'Documento scritto da altri programmi.\n' > doc.txt
sign() { openssl cms -sign -binary -nodetach -md sha256 -cades -in doc.txt -outform DER "$@"; }
me=(-signer "$pki/signer.pem" -inkey "$pki/signer.key")

# An EC signer certificate of the test CA, with the signer's key usage.
openssl ecparam -name prime256v1 -genkey -noout -out ec.key
openssl req -new -key ec.key -subj "/C=IT/O=Orvo Test/CN=BIANCHI ANNA EC" -out ec.csr
printf 'keyUsage=critical,nonRepudiation\n' > ec.ext
openssl x509 -req -in ec.csr -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -set_serial 0x4543 -days 3650 \
  -extfile ec.ext -out ec.pem 2>/dev/null
cat "$pki/ca.pem" ec.pem > ca-and-ec.pem

sign "${me[@]}" -certfile "$pki/ca.pem" -out cades.p7m
sign "${me[@]}" -certfile "$pki/ca.pem" -keyid -out keyid.p7m
sign "${me[@]}" -certfile ca-and-ec.pem -out ec-unused.p7m
sign -signer ec.pem -inkey ec.key -certfile "$pki/ca.pem" -out ec-signer.p7m
sign "${me[@]}" -signer ec.pem -inkey ec.key -certfile "$pki/ca.pem" -out rsa-ec.p7m
sign "${me[@]}" -keyopt rsa_padding_mode:pss -certfile "$pki/ca.pem" -out pss.p7m
sign -signer "$pki/tsa.pem" -inkey "$pki/tsa.key" -certfile "$pki/ca.pem" -out tsa-signer.p7m

"$py" - "$pki/ca.crl.der" <<'PY'
import sys
from asn1crypto import cms, crl

def header(tag, n):
    if n < 0x80:
        return bytes([tag, n])
    b = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([tag, 0x80 | len(b)]) + b

def tlv(tag, content):
    return header(tag, len(content)) + content

def indef(tag, *parts):
    return bytes([tag, 0x80]) + b''.join(parts) + b'\x00\x00'

def envelope(signed, crls_indef, content=None):
    """The ContentInfo in BER: every length down to the crls set indefinite."""
    parts = [signed['version'].dump(), signed['digest_algorithms'].dump()]
    parts.append(content if content is not None else signed['encap_content_info'].dump())
    parts.append(signed['certificates'].dump())
    crls = b''.join(c.dump() for c in signed['crls'])
    parts.append(indef(0xA1, crls) if crls_indef else tlv(0xA1, crls))
    parts.append(signed['signer_infos'].dump())
    body = indef(0x30, *parts)
    return indef(0x30, cms.ContentType('signed_data').dump(), indef(0xA0, body))

the_crl = crl.CertificateList.load(open(sys.argv[1], 'rb').read())
for name in ('cades', 'keyid'):
    info = cms.ContentInfo.load(open(name + '.p7m', 'rb').read())
    signed = info['content']
    signed['crls'] = cms.RevocationInfoChoices([cms.RevocationInfoChoice(name='crl', value=the_crl)])
    out = name.replace('cades', '') + ('-' if name == 'keyid' else '') + 'crls'
    open(out + '.p7m', 'wb').write(info.dump(force=True))
    open(out + '-indef.p7m', 'wb').write(envelope(signed, True))
    # Both read back to the same value.
    assert cms.ContentInfo.load(envelope(signed, True)).native == info.native

# The content as a constructed OCTET STRING of constructed segments (X.690
# 8.7.3.2), in an eContent [0] of indefinite length.
info = cms.ContentInfo.load(open('cades.p7m', 'rb').read())
signed = info['content']
text = signed['encap_content_info']['content'].native
cut = len(text) // 3
segments = indef(0x24, tlv(0x04, text[:cut]), indef(0x24, tlv(0x04, text[cut:2 * cut]), tlv(0x04, b'')),
                 tlv(0x24, tlv(0x04, text[2 * cut:])))
encap = indef(0x30, cms.ContentType('data').dump(), indef(0xA0, segments))
parts = [signed['version'].dump(), signed['digest_algorithms'].dump(), encap, signed['certificates'].dump(),
         signed['signer_infos'].dump()]
nested = indef(0x30, cms.ContentType('signed_data').dump(), indef(0xA0, indef(0x30, *parts)))
open('nested-octets.p7m', 'wb').write(nested)
PY
rm -f ec.csr ec.ext ca-and-ec.pem
touch .stamp
