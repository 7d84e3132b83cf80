#!/usr/bin/env bash
# Makes envelopes whose signer carries a chain of countersignatures, each one
# countersigning the one before it, from the shared test PKI:
#   make-countersignature-chains.sh PKI-DIR OUT-DIR SPEC...
# For each SPEC (a depth, with the letters k and f after it or not),
# OUT-DIR/chain-SPEC.p7m: an attached CAdES envelope that openssl signs, its
# signer countersigned DEPTH levels deep. Every level is a SignerInfo by the
# test signer over the signature value of the level above, SHA-256 with a
# messageDigest and an ESS signingCertificateV2 attribute; the shorter chains
# are the first levels of the longest one of their kind. Without k the signer
# and every countersigner name the certificate by issuer and serial number
# (SignerInfo version 1, a version 1 SignedData); with k by its subject key
# identifier (version 3, a version 3 SignedData). With f one byte of the
# signer's own signature value is changed and the chain countersigns that
# changed value.
# OUT-DIR/verdicts.txt: for each SPEC a line "chain-SPEC.p7m" and the
# script's own verdict on each level, outermost first ("OK" or "KO"): the
# digest, the ESS hash and the RSA signature checked with python3-cryptography
# (openssl's command line checks no countersignature).
# The DER is written by hand from the inside out, as Python's ASN.1 libraries
# recurse once per level.
set -euo pipefail
. "$(dirname "$0")/fixture-common.sh"
fixture_begin "$0" "$1" "$2"
shift 2
printf 'Documento con controfirme annidate.\n' > doc.txt
for form in "" -keyid; do
  openssl cms -sign -binary -nodetach -cades -md sha256 $form -signer "$pki/signer.pem" -inkey "$pki/signer.key" \
    -in doc.txt -outform DER -out "base$form.p7m"
done
"$py" - "$pki" "$out" "$@" <<'PY'
import hashlib, sys
from asn1crypto import cms, x509
from cryptography import x509 as cx509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

pki, out, specs = sys.argv[1], sys.argv[2], sys.argv[3:]
cert_der = open(pki + '/signer.der', 'rb').read()
cert = x509.Certificate.load(cert_der)
key = serialization.load_pem_private_key(open(pki + '/signer.key', 'rb').read(), None)
public = cx509.load_der_x509_certificate(cert_der).public_key()


def head(tag, n):
    if n < 0x80:
        return bytes([tag, n])
    b = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([tag, 0x80 | len(b)]) + b


def tlv(tag, content):
    return head(tag, len(content)) + content


def attrs_der(attrs):
    # The signature covers the attributes encoded as a SET, not as [0].
    return b'\x31' + attrs.dump()[1:]


# signingCertificateV2 (RFC 5035) naming the signer's certificate by its
# SHA-256 hash (the default algorithm, left out).
ESS_V2 = '1.2.840.113549.1.9.16.2.47'
ess_value = tlv(0x30, tlv(0x30, tlv(0x30, tlv(0x04, hashlib.sha256(cert_der).digest()))))
ess = cms.CMSAttribute.load(tlv(0x30, bytes.fromhex('060b2a864886f70d010910022f') + tlv(0x31, ess_value)))


def countersigner(signed_value, by_key_id):
    attrs = cms.CMSAttributes([
        cms.CMSAttribute({'type': 'message_digest', 'values': [hashlib.sha256(signed_value).digest()]}),
        ess,
    ])
    value = key.sign(attrs_der(attrs), padding.PKCS1v15(), hashes.SHA256())
    if by_key_id:
        sid = {'subject_key_identifier': cert.key_identifier}
    else:
        sid = {'issuer_and_serial_number': {'issuer': cert.issuer, 'serial_number': cert.serial_number}}
    return cms.SignerInfo({
        'version': 'v3' if by_key_id else 'v1',
        'sid': sid,
        'digest_algorithm': {'algorithm': 'sha256'},
        'signed_attrs': attrs,
        'signature_algorithm': {'algorithm': 'rsassa_pkcs1v15'},
        'signature': value,
    })


def level_ok(c, signed_value):
    attrs = {a['type'].dotted: a['values'][0] for a in c['signed_attrs']}
    if attrs['1.2.840.113549.1.9.4'].native != hashlib.sha256(signed_value).digest():
        return False
    if attrs[ESS_V2].dump() != ess_value:
        return False
    try:
        public.verify(c['signature'].native, attrs_der(c['signed_attrs']), padding.PKCS1v15(), hashes.SHA256())
        return True
    except Exception:
        return False


COUNTERSIGNATURE = bytes.fromhex('06092a864886f70d010906')


def with_countersigner(contents, inner):
    """A SignerInfo's contents with one countersignature attribute holding inner."""
    attr = tlv(0x30, COUNTERSIGNATURE + tlv(0x31, inner))
    return tlv(0x30, contents + tlv(0xA1, attr))


def kind(spec):
    return int(spec.rstrip('kf')), 'k' in spec, 'f' in spec


chains = {}  # (by key identifier, changed) -> the envelope, its signer, the levels
for spec in specs:
    depth, by_key_id, changed = kind(spec)
    if (by_key_id, changed) in chains:
        continue
    sd = cms.ContentInfo.load(open(out + ('/base-keyid.p7m' if by_key_id else '/base.p7m'), 'rb').read())['content']
    top = sd['signer_infos'][0]
    assert not top['unsigned_attrs'].native
    if changed:
        value = bytearray(top['signature'].native)
        value[len(value) // 2] ^= 0x01
        top['signature'] = bytes(value)
        top.dump()
    chains[(by_key_id, changed)] = (sd, top, [])
for spec in specs:
    depth, by_key_id, changed = kind(spec)
    sd, top, chain = chains[(by_key_id, changed)]
    above = chain[-1][2] if chain else top['signature'].native
    while len(chain) < depth:
        c = countersigner(above, by_key_id)
        c.dump()
        chain.append((c.contents, level_ok(c, above), c['signature'].native))
        above = chain[-1][2]

lines = []
for spec in specs:
    depth, by_key_id, changed = kind(spec)
    sd, top, chain = chains[(by_key_id, changed)]
    inner = b''
    for contents, _, _ in reversed(chain[:depth]):
        inner = with_countersigner(contents, inner) if inner else tlv(0x30, contents)
    signer = with_countersigner(top.contents, inner) if inner else top.dump()
    body = (sd['version'].dump() + sd['digest_algorithms'].dump() + sd['encap_content_info'].dump() +
            sd['certificates'].dump() + tlv(0x31, signer))
    envelope = tlv(0x30, bytes.fromhex('06092a864886f70d010702') + tlv(0xA0, tlv(0x30, body)))
    name = 'chain-%s.p7m' % spec
    open(out + '/' + name, 'wb').write(envelope)
    lines.append(name + ' ' + ' '.join('OK' if ok else 'KO' for _, ok, _ in chain[:depth]))
open(out + '/verdicts.txt', 'w').write('\n'.join(lines) + '\n')
PY
rm -f doc.txt base.p7m base-keyid.p7m
