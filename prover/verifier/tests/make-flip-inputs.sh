#!/usr/bin/env bash
# Makes the envelopes of the signed-bytes tests from one CAdES envelope that
# openssl signs with the shared test PKI:
#   make-flip-inputs.sh PKI-DIR OUT-DIR
# In OUT-DIR:
#   base.p7m         the envelope (attached, signingCertificateV2, DER)
#   plain.p7m        the same without signed attributes
#   key-length.p7m   the RSAPublicKey length inside the signer certificate's
#                    key BIT STRING changed (82 01 0a -> 82 11 0a)
#   key-bits.p7m     the unused-bits byte of that BIT STRING 00 -> 01, which a
#                    re-encoding of the certificate would give back as 00
#   key-bits-plain.p7m   the same in plain.p7m (no signingCertificateV2: the
#                    CA's signature over the certificate alone sees it)
#   sig-alg.p7m      the SignerInfo's signatureAlgorithm OID changed
#                    (rsaEncryption -> 1.2.840.113549.1.1.65)
#   econtent-length.p7m  the eContent [0] length 16 bytes past its container
#   digest-algs.p7m  the SignedData's digestAlgorithms OID changed
#                    (sha256 -> 2.16.840.1.101.3.4.2.65)
#   signer-version.p7m   the SignerInfo version 1 -> 0x53
#   uuid-unsigned.p7m    an unsigned attribute of type 2.25.<128-bit arc>
#   uuid-signed.p7m      a signed attribute of that type, signed anew
#   arcs-200.p7m     an unsigned attribute whose type has 200 arcs
# and the envelopes whose certificate sets the sweep changes, with the bounds
# of each set in certsets.txt ("NAME START END", END past the last byte):
#   two.p7m          two signers (the test signer and trust/signer-ok)
#   chain.p7m        one signer with the CA and the root in the set (three
#                    certificates, in DER order: root, CA, signer)
#   detached.p7s     the same detached, over doc.txt
# and chain.p7m with one change in a copy that no check uses:
#   root-name-tag.p7m    the root's first PrintableString tag 13 -> ee
#   root-utf8.p7m        a byte of the root's first UTF8String 4f -> ff
#   root-value-length.p7m  that UTF8String's length 4 bytes short (its
#                    attribute keeps bytes after it)
#   root-key-tag.p7m     the root's key BIT STRING tag 03 -> a2
#   root-key-bits.p7m    that BIT STRING's unused-bits byte 00 -> 08
#   root-null-params.p7m the NULL parameters of the root's signature
#                    algorithm in the indefinite form (05 00 -> 05 80)
#   ca-extension-tag.p7m the extnValue OCTET STRING tag of the CA's key usage
#                    04 -> 00
# Each file is written by re-assembling the parts of the envelope with a small
# DER writer, so every length around a change is worked out again.
set -euo pipefail
. "$(dirname "$0")/fixture-common.sh"
fixture_begin "$0" "$@"
printf 'Documento per le prove dei byte firmati.\n' > doc.txt
openssl cms -sign -binary -nodetach -cades -md sha256 -signer "$pki/signer.pem" -inkey "$pki/signer.key" \
  -in doc.txt -outform DER -out base.p7m
openssl cms -sign -binary -nodetach -noattr -md sha256 -signer "$pki/signer.pem" -inkey "$pki/signer.key" \
  -in doc.txt -outform DER -out plain.p7m
openssl cms -sign -binary -nodetach -cades -md sha256 -signer "$pki/signer.pem" -inkey "$pki/signer.key" \
  -signer "$pki/trust/signer-ok.pem" -inkey "$pki/trust/signer-ok.key" -in doc.txt -outform DER -out two.p7m
openssl cms -sign -binary -nodetach -cades -md sha256 -signer "$pki/signer.pem" -inkey "$pki/signer.key" \
  -certfile "$pki/chain.pem" -in doc.txt -outform DER -out chain.p7m
openssl cms -sign -binary -cades -md sha256 -signer "$pki/signer.pem" -inkey "$pki/signer.key" \
  -certfile "$pki/chain.pem" -in doc.txt -outform DER -out detached.p7s
"$py" - "$out" "$pki/signer.key" <<'PY'
import subprocess, sys
from asn1crypto import cms
out, key = sys.argv[1], sys.argv[2]
base = open(out + '/base.p7m', 'rb').read()

def head(tag, n):
    if n < 0x80:
        return bytes([tag, n])
    b = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([tag, 0x80 | len(b)]) + b

def tlv(tag, content):
    return head(tag, len(content)) + content

def oid(dotted):
    arcs = [int(a) for a in dotted.split('.')]
    subs = [40 * arcs[0] + arcs[1]] + arcs[2:]
    body = b''
    for v in subs:
        groups = [v & 0x7F]
        v >>= 7
        while v:
            groups.append(0x80 | (v & 0x7F))
            v >>= 7
        body += bytes(reversed(groups))
    return tlv(0x06, body)

def write(name, data):
    open(out + '/' + name, 'wb').write(data)

def flip_at(data, at, value):
    return data[:at] + bytes([value]) + data[at + 1:]

ci = cms.ContentInfo.load(base)
sd = ci['content']
si = sd['signer_infos'][0]
cert = sd['certificates'][0].chosen

# The signer certificate's RSAPublicKey header inside its key BIT STRING.
spki = cert['tbs_certificate']['subject_public_key_info'].dump()
at = base.index(spki)
bits = spki.index(b'\x03\x82', 2)
rsa = at + bits + 4 + 1  # the BIT STRING header, then its unused-bits byte
assert base[rsa] == 0x30 and base[rsa + 1] == 0x82
write('key-length.p7m', flip_at(base, rsa + 2, base[rsa + 2] | 0x10))
assert base[rsa - 1] == 0
write('key-bits.p7m', flip_at(base, rsa - 1, 1))
plain = open(out + '/plain.p7m', 'rb').read()
at = plain.index(spki) + bits + 4
assert plain[at] == 0
write('key-bits-plain.p7m', flip_at(plain, at, 1))

# The last byte of the SignerInfo's signatureAlgorithm OID.
sig_alg = si['signature_algorithm'].dump()
at = base.rindex(sig_alg) + 2 + 2 + 8
assert base[at] == 0x01
write('sig-alg.p7m', flip_at(base, at, 0x41))

# The eContent [0] length.
encap = sd['encap_content_info'].dump()
at = base.index(encap)
e0 = at + encap.index(b'\xa0', 2)
assert base[e0 + 1] < 0x70
write('econtent-length.p7m', flip_at(base, e0 + 1, base[e0 + 1] + 16))

# The last byte of the sha256 OID of the digestAlgorithms set.
algs = sd['digest_algorithms'].dump()
at = base.index(algs) + 2 + 2 + 2 + 8
assert base[at] == 0x01
write('digest-algs.p7m', flip_at(base, at, 0x41))

# The SignerInfo's version.
si_der = si.dump()
at = base.index(si_der)
v = at + 2 + (si_der[1] & 0x7F if si_der[1] & 0x80 else 0)
assert base[v:v + 3] == b'\x02\x01\x01', base[v:v + 3].hex()
write('signer-version.p7m', flip_at(base, v + 2, 0x53))

def envelope(signer):
    parts = [sd['version'].dump(), sd['digest_algorithms'].dump(), encap]
    for f in ('certificates', 'crls'):
        if sd[f].native is not None:
            parts.append(sd[f].dump())
    parts.append(tlv(0x31, signer))
    return tlv(0x30, oid('1.2.840.113549.1.7.2') + tlv(0xA0, tlv(0x30, b''.join(parts))))

def signer_info(signed_attrs, signature, unsigned_attrs):
    parts = [si['version'].dump(), si['sid'].dump(), si['digest_algorithm'].dump()]
    if signed_attrs is not None:
        parts.append(signed_attrs)
    parts += [sig_alg, tlv(0x04, signature)]
    if unsigned_attrs is not None:
        parts.append(unsigned_attrs)
    return tlv(0x30, b''.join(parts))

UUID = '2.25.' + str(int('f81d4fae7dec11d0a76500a0c91e6bf6', 16))
LONG = '1.3.6.1.4.1.' + '.'.join(str(7 + i % 50) for i in range(194))
assert len(LONG.split('.')) == 200
signed_attrs = si['signed_attrs'].dump()
signature = si['signature'].native

def attribute(type_oid, value):
    return tlv(0x30, oid(type_oid) + tlv(0x31, value))

value = tlv(0x0C, 'valore non usato'.encode())
for name, type_oid in (('uuid-unsigned.p7m', UUID), ('arcs-200.p7m', LONG)):
    write(name, envelope(signer_info(signed_attrs, signature, tlv(0xA1, attribute(type_oid, value)))))

# The signed attributes with the UUID one added in DER order, signed anew.
attrs = [a.dump() for a in si['signed_attrs']] + [attribute(UUID, value)]
attrs.sort()
set_der = tlv(0x31, b''.join(attrs))
open(out + '/attrs.der', 'wb').write(set_der)
signature = subprocess.run(['openssl', 'dgst', '-sha256', '-sign', key, out + '/attrs.der'], check=True,
                           capture_output=True, env={'OPENSSL_CONF': '/dev/null', 'PATH': '/usr/bin:/bin'}).stdout
write('uuid-signed.p7m', envelope(signer_info(b'\xa0' + set_der[1:], signature, None)))

# The certificate sets of the sweep.
lines = []
for name in ('two.p7m', 'chain.p7m', 'detached.p7s'):
    data = open(out + '/' + name, 'rb').read()
    certs = cms.ContentInfo.load(data)['content']['certificates'].dump()
    at = data.index(certs)
    lines.append('%s %d %d' % (name, at, at + len(certs)))
open(out + '/certsets.txt', 'w').write('\n'.join(lines) + '\n')

# One change each in the copies of the root and the CA in chain.p7m.
chain = open(out + '/chain.p7m', 'rb').read()
certs = {c.chosen.subject.native['common_name']: c.chosen for c in
         cms.ContentInfo.load(chain)['content']['certificates']}
root, ca = certs['Orvo Test Root CA'], certs['Orvo Test Qualified CA']
root_at, ca_at = chain.index(root.dump()), chain.index(ca.dump())
assert root_at < ca_at
tbs = root['tbs_certificate']
issuer_at = root_at + root.dump().index(tbs['issuer'].dump())
printable = chain.index(b'\x13', issuer_at)
write('root-name-tag.p7m', flip_at(chain, printable, 0xEE))
utf8 = chain.index(b'\x0c', issuer_at)
assert chain[utf8 + 2] == 0x4F and chain[utf8 + 1] > 4
write('root-utf8.p7m', flip_at(chain, utf8 + 2, 0xFF))
write('root-value-length.p7m', flip_at(chain, utf8 + 1, chain[utf8 + 1] - 4))
spki = tbs['subject_public_key_info'].dump()
key = root_at + root.dump().index(spki) + spki.index(b'\x03\x82', 2)
assert chain[key + 4] == 0
write('root-key-tag.p7m', flip_at(chain, key, 0xA2))
write('root-key-bits.p7m', flip_at(chain, key + 4, 0x08))
alg = root['signature_algorithm'].dump()
null = root_at + root.dump().rindex(alg) + len(alg) - 2
assert chain[null:null + 2] == b'\x05\x00'
write('root-null-params.p7m', flip_at(chain, null + 1, 0x80))
usage = [e for e in ca['tbs_certificate']['extensions'] if e['extn_id'].dotted == '2.5.29.15'][0].dump()
value = ca_at + ca.dump().index(usage) + usage.index(b'\x04\x04\x03')
write('ca-extension-tag.p7m', flip_at(chain, value, 0x00))
PY
rm -f attrs.der
