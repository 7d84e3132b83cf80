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
# Written by Python with asn1crypto and cryptography over the envelopes above
# (re-signed with the signer's key wherever a signed attribute changes):
#   countersigned.p7m     default.p7m with a countersignature by the signer
#   countersigned2.p7m    the same with a countersignature of the countersignature
#   countersigned-flipped.p7m  one byte of the countersignature value flipped
#   keyid-countersigned.p7m    keyid.p7m (version 3) countersigned, by key identifier
#   countersigned-bad.p7m a countersignature value that is no SignerInfo
#   countersigned-deep.p7m     thirty countersignatures nested, each good
#   countersigners.txt    the script's own verdict on each countersigner (python3-cryptography)
#   sigstamp.p7m          cades.p7m with a signature time stamp (ts over the signature value)
#   sigstamp-other.p7m    the same with a stamp over doc.txt instead (imprint differs)
#   cades.sig, sigstamp.tst, sigstamp-other.tst  the signature value and the two tokens
#   ess-other.p7m         cades.p7m whose signingCertificateV2 names auth.pem
#   nondata-v1.p7m        default.p7m over a DigestedData, not id-data (version 1 kept)
#   attrcert-first.p7m    cades.p7m with an attribute certificate before the signer's (version 4)
#   many-certs.p7m        cades.p7m with 250 certificates, the signer's last
#   bad-sigstamp.p7m      a signature time stamp that is no ContentInfo (an INTEGER)
#   empty-token.p7m       a signature time stamp whose SignedData has no signer and no TSTInfo
#   empty-md.p7m          cades.p7m with an empty messageDigest
#   ess-uri.p7m           cades.p7m whose ESS issuer is a URI, not a directoryName
#   bad-signingtime.p7m   keyid.p7m whose signingTime is a UTF8String
#   truncated.p7m         the first half of cades.p7m
# With the revocation branch of the test PKI (trust/):
#   crl-ok.p7m, crl-revoked.p7m, crl-hold.p7m  signed by signer-ok, signer-revoked, signer-hold
#   crl-chain.pem         ca + root with their CRLs (trust/), the CA file of `openssl cms -verify -crl_check_all`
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

for who in ok revoked hold; do
  sign -signer "$pki/trust/signer-$who.pem" -inkey "$pki/trust/signer-$who.key" -nodetach -md sha256 -cades \
    -in doc.txt -outform DER -out "crl-$who.p7m"
done
cat "$pki/ca.pem" "$pki/root.pem" "$pki/trust/ca.crl.pem" "$pki/trust/root.crl.pem" > crl-chain.pem

"$py" - "$pki" <<'PY'
import datetime
import hashlib
import subprocess
import sys

from asn1crypto import cms, core, pem, tsp, x509
from cryptography import x509 as cx509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

pki = sys.argv[1]


def load_key(name):
    return serialization.load_pem_private_key(open(pki + '/' + name, 'rb').read(), None)


def load_cert(name):
    data = open(pki + '/' + name, 'rb').read()
    if pem.detect(data):
        data = pem.unarmor(data)[2]
    return x509.Certificate.load(data)


signer_key, signer_cert = load_key('signer.key'), load_cert('signer.pem')
ca_key, ca_cert = load_key('ca.key'), load_cert('ca.pem')
auth_cert = load_cert('auth.pem')


def envelope(name):
    return cms.ContentInfo.load(open(name, 'rb').read())


def save(info, name, well_formed=True):
    data = info.dump()
    if well_formed:
        cms.ContentInfo.load(data).native
    open(name, 'wb').write(data)


def first_signer(info):
    return info['content']['signer_infos'][0]


def attrs_der(signed_attrs):
    # The signature covers the attributes encoded as a SET, not as [0].
    der = signed_attrs.dump()
    return b'\x31' + der[1:]


def rsa_sign(key, data):
    return key.sign(data, padding.PKCS1v15(), hashes.SHA256())


def resign(signer, key=signer_key):
    signer['signature'] = rsa_sign(key, attrs_der(signer['signed_attrs']))


def edit_attr(signer, kind, change):
    attrs = signer['signed_attrs']
    for attr in attrs:
        if attr['type'].native == kind:
            change(attr)
            return
    raise SystemExit('no %s attribute' % kind)


def add_unsigned(signer, kind, value):
    attrs = list(signer['unsigned_attrs']) if signer['unsigned_attrs'].native else []
    attrs.append(cms.CMSAttribute({'type': kind, 'values': [value]}))
    signer['unsigned_attrs'] = cms.CMSAttributes(attrs)


def now():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)


def raw_attribute(oid, value_der):
    """An attribute whose value is the DER given, whatever its type should be."""
    values = b'\x31' + der_len(len(value_der)) + value_der
    body = core.ObjectIdentifier(oid).dump() + values
    return cms.CMSAttribute.load(b'\x30' + der_len(len(body)) + body)


def der_len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([0x80 | len(b)]) + b


# ---- countersignatures -------------------------------------------------------------

def countersigner(signed_value, by_key_id=False):
    if by_key_id:
        sid = cms.SignerIdentifier({'subject_key_identifier': signer_cert.key_identifier})
    else:
        sid = cms.SignerIdentifier({'issuer_and_serial_number': cms.IssuerAndSerialNumber(
            {'issuer': signer_cert.issuer, 'serial_number': signer_cert.serial_number})})
    signed = cms.CMSAttributes([
        cms.CMSAttribute({'type': 'signing_time', 'values': [cms.Time({'utc_time': now()})]}),
        cms.CMSAttribute({'type': 'message_digest', 'values': [hashlib.sha256(signed_value).digest()]}),
    ])
    c = cms.SignerInfo({
        'version': 'v3' if by_key_id else 'v1',
        'sid': sid,
        'digest_algorithm': {'algorithm': 'sha256'},
        'signed_attrs': signed,
        'signature_algorithm': {'algorithm': 'rsassa_pkcs1v15'},
        'signature': b'',
    })
    resign(c)
    return c


def countersign(signer, by_key_id=False):
    c = countersigner(signer['signature'].native, by_key_id)
    add_unsigned(signer, 'counter_signature', c)
    return c


def countersignature_ok(c, signed_value):
    """The script's own check of a countersigner, as openssl's CLI has none."""
    digest = None
    for attr in c['signed_attrs']:
        if attr['type'].native == 'message_digest':
            digest = attr['values'][0].native
    if digest != hashlib.sha256(signed_value).digest():
        return False
    try:
        key = cx509.load_der_x509_certificate(signer_cert.dump()).public_key()
        key.verify(c['signature'].native, attrs_der(c['signed_attrs']), padding.PKCS1v15(), hashes.SHA256())
        return True
    except InvalidSignature:
        return False


verdicts = []


def note(name, checks):
    verdicts.append(name + ' ' + ' '.join('OK' if ok else 'KO' for ok in checks))


info = envelope('default.p7m')
s = first_signer(info)
c1 = countersign(s)
save(info, 'countersigned.p7m')
note('countersigned.p7m', [countersignature_ok(c1, s['signature'].native)])

c2 = countersign(c1)
first_signer(info)['unsigned_attrs'] = cms.CMSAttributes(
    [cms.CMSAttribute({'type': 'counter_signature', 'values': [c1]})])
save(info, 'countersigned2.p7m')
note('countersigned2.p7m', [countersignature_ok(c1, s['signature'].native),
                            countersignature_ok(c2, c1['signature'].native)])

info = envelope('default.p7m')
s = first_signer(info)
c = countersigner(s['signature'].native)
value = bytearray(c['signature'].native)
value[len(value) // 2] ^= 0x01
c['signature'] = bytes(value)
add_unsigned(s, 'counter_signature', c)
save(info, 'countersigned-flipped.p7m')
note('countersigned-flipped.p7m', [countersignature_ok(c, s['signature'].native)])

info = envelope('keyid.p7m')
s = first_signer(info)
c = countersign(s, by_key_id=True)
save(info, 'keyid-countersigned.p7m')
note('keyid-countersigned.p7m', [countersignature_ok(c, s['signature'].native)])

# A countersignature value that is no SignerInfo: countersigned.p7m with the
# value's SEQUENCE tag made an OCTET STRING's (lengths unchanged).
data = bytearray(open('countersigned.p7m', 'rb').read())
value = first_signer(envelope('countersigned.p7m'))['unsigned_attrs'][0]['values'][0].dump()
assert data.count(value) == 1
data[data.find(value)] = 0x04
open('countersigned-bad.p7m', 'wb').write(data)

# Thirty countersignatures, each of the one before: every one is good.
info = envelope('default.p7m')
s = first_signer(info)
chain = [countersigner(s['signature'].native)]
while len(chain) < 30:
    chain.append(countersigner(chain[-1]['signature'].native))
for inner, outer in zip(reversed(chain[1:]), reversed(chain[:-1])):
    outer['unsigned_attrs'] = cms.CMSAttributes([cms.CMSAttribute({'type': 'counter_signature', 'values': [inner]})])
s['unsigned_attrs'] = cms.CMSAttributes([cms.CMSAttribute({'type': 'counter_signature', 'values': [chain[0]]})])
save(info, 'countersigned-deep.p7m')
note('countersigned-deep.p7m', [countersignature_ok(chain[0], s['signature'].native)] +
     [countersignature_ok(b, a['signature'].native) for a, b in zip(chain, chain[1:])])

open('countersigners.txt', 'w').write('\n'.join(verdicts) + '\n')
assert 'KO' in verdicts[2] and all('KO' not in v for i, v in enumerate(verdicts) if i != 2)


# ---- signature time stamps -----------------------------------------------------------

def token_over(path, out):
    subprocess.run(['openssl', 'ts', '-query', '-data', path, '-sha256', '-cert', '-out', out + '.tsq'],
                   check=True, capture_output=True)
    subprocess.run(['openssl', 'ts', '-reply', '-config', 'tsa.cnf', '-queryfile', out + '.tsq',
                    '-token_out', '-out', out], check=True, capture_output=True)
    subprocess.run(['rm', '-f', out + '.tsq'], check=True)
    return cms.ContentInfo.load(open(out, 'rb').read())


info = envelope('cades.p7m')
s = first_signer(info)
open('cades.sig', 'wb').write(s['signature'].native)
add_unsigned(s, 'signature_time_stamp_token', token_over('cades.sig', 'sigstamp.tst'))
save(info, 'sigstamp.p7m')

info = envelope('cades.p7m')
add_unsigned(first_signer(info), 'signature_time_stamp_token', token_over('doc.txt', 'sigstamp-other.tst'))
save(info, 'sigstamp-other.p7m')


# ---- broken forms --------------------------------------------------------------------

SIGNING_CERTIFICATE_V2 = '1.2.840.113549.1.9.16.2.47'


def edit_ess_v2(signer, change):
    """Changes the first ESSCertIDv2 of signingCertificateV2 (asn1crypto has no
    attribute type for it, so the attribute is written anew)."""
    attrs = list(signer['signed_attrs'])
    for i, attr in enumerate(attrs):
        if attr['type'].dotted == SIGNING_CERTIFICATE_V2:
            sc = tsp.SigningCertificateV2.load(attr['values'][0].dump())
            change(sc['certs'][0])
            attrs[i] = raw_attribute(SIGNING_CERTIFICATE_V2, sc.dump(force=True))
            signer['signed_attrs'] = cms.CMSAttributes(attrs)
            return
    raise SystemExit('no signingCertificateV2 attribute')


info = envelope('cades.p7m')
s = first_signer(info)
edit_ess_v2(s, lambda cid: cid.__setitem__('cert_hash', hashlib.sha256(auth_cert.dump()).digest()))
resign(s)
save(info, 'ess-other.p7m')

# A version 1 envelope over a content that is not id-data: a DigestedData of
# doc.txt in the PKCS#7 layout ([0] EXPLICIT DigestedData, whose contents
# octets are digested), signed anew.
info = envelope('default.p7m')
sd = info['content']
doc = open('doc.txt', 'rb').read()
digested = cms.DigestedData({
    'version': 'v0', 'digest_algorithm': {'algorithm': 'sha256'},
    'encap_content_info': {'content_type': 'data', 'content': doc},
    'digest': hashlib.sha256(doc).digest()}).dump()
head = 2 + (digested[1] & 0x7F if digested[1] & 0x80 else 0)
s = first_signer(info)
edit_attr(s, 'content_type', lambda a: a.__setitem__('values', ['digested_data']))
edit_attr(s, 'message_digest', lambda a: a.__setitem__('values', [hashlib.sha256(digested[head:]).digest()]))
resign(s)
body = core.ObjectIdentifier('1.2.840.113549.1.7.5').dump() + b'\xa0' + der_len(len(digested)) + digested
sd['encap_content_info'] = cms.ContentInfo.load(b'\x30' + der_len(len(body)) + body)
assert sd['version'].native == 'v1'
save(info, 'nondata-v1.p7m', well_formed=False)

# An attribute certificate (RFC 5755) for the signer, issued by the CA, put
# before the envelope's X.509 certificates.
ac_info = cms.AttributeCertificateInfoV2({
    'version': 'v2',
    'holder': {'base_certificate_id': {
        'issuer': [x509.GeneralName({'directory_name': signer_cert.issuer})],
        'serial': signer_cert.serial_number}},
    'issuer': cms.AttCertIssuer({'v2_form': {'issuer_name': [x509.GeneralName({'directory_name': ca_cert.subject})]}}),
    'signature': {'algorithm': 'sha256_rsa'},
    'serial_number': 7,
    'att_cert_validity_period': {
        'not_before_time': core.GeneralizedTime(datetime.datetime(2020, 1, 1, tzinfo=datetime.timezone.utc)),
        'not_after_time': core.GeneralizedTime(datetime.datetime(2040, 1, 1, tzinfo=datetime.timezone.utc))},
    'attributes': [{'type': 'role', 'values': [
        {'role_name': x509.GeneralName({'uniform_resource_identifier': 'urn:orvo:role:firmatario'})}]}],
})
ac = cms.AttributeCertificateV2({
    'ac_info': ac_info,
    'signature_algorithm': {'algorithm': 'sha256_rsa'},
    'signature': rsa_sign(ca_key, ac_info.dump()),
})
info = envelope('cades.p7m')
sd = info['content']
# Encoded by hand: asn1crypto would sort the SET OF, and the attribute
# certificate's tag [2] sorts after a certificate's SEQUENCE.
body = cms.CertificateChoices({'v2_attr_cert': ac}).dump() + b''.join(c.dump() for c in sd['certificates'])
sd['certificates'] = cms.CertificateSet.load(b'\x31' + der_len(len(body)) + body)
sd['version'] = 'v4'  # RFC 5652: a version 2 attribute certificate makes it 4
save(info, 'attrcert-first.p7m')
assert envelope('attrcert-first.p7m')['content']['certificates'][0].name == 'v2_attr_cert'


# 250 certificates with the signer's last: 248 self-signed ones (one RSA key,
# serials 1 to 248), the CA's, then the signer's.
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import NameOID
filler_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
start = datetime.datetime(2020, 1, 1, tzinfo=datetime.timezone.utc)
filler = []
for n in range(1, 249):
    name = cx509.Name([cx509.NameAttribute(NameOID.COMMON_NAME, 'Riempitivo %d' % n)])
    filler.append(cx509.CertificateBuilder().subject_name(name).issuer_name(name)
                  .public_key(filler_key.public_key()).serial_number(n).not_valid_before(start)
                  .not_valid_after(start + datetime.timedelta(days=7300))
                  .sign(filler_key, hashes.SHA256()).public_bytes(serialization.Encoding.DER))
info = envelope('cades.p7m')
sd = info['content']
body = b''.join(filler) + ca_cert.dump() + signer_cert.dump()
sd['certificates'] = cms.CertificateSet.load(b'\x31' + der_len(len(body)) + body)
save(info, 'many-certs.p7m')
assert len(envelope('many-certs.p7m')['content']['certificates']) == 250


# ---- bad input -------------------------------------------------------------------------

info = envelope('cades.p7m')
s = first_signer(info)
s['unsigned_attrs'] = cms.CMSAttributes([raw_attribute('1.2.840.113549.1.9.16.2.14', core.Integer(5).dump())])
save(info, 'bad-sigstamp.p7m', well_formed=False)

empty = cms.ContentInfo({'content_type': 'signed_data', 'content': cms.SignedData({
    'version': 'v3',
    'digest_algorithms': [],
    'encap_content_info': {'content_type': 'data', 'content': b'nessuna marca'},
    'signer_infos': [],
})})
info = envelope('cades.p7m')
add_unsigned(first_signer(info), 'signature_time_stamp_token', empty)
save(info, 'empty-token.p7m')

info = envelope('cades.p7m')
s = first_signer(info)
edit_attr(s, 'message_digest', lambda a: a.__setitem__('values', [b'']))
resign(s)
save(info, 'empty-md.p7m')


def uri_issuer(cid):
    cid['issuer_serial'] = tsp.IssuerSerial({
        'issuer': [x509.GeneralName({'uniform_resource_identifier': 'http://127.0.0.1/ca.der'})],
        'serial_number': signer_cert.serial_number})


info = envelope('cades.p7m')
s = first_signer(info)
edit_ess_v2(s, uri_issuer)
resign(s)
save(info, 'ess-uri.p7m')

info = envelope('keyid.p7m')
s = first_signer(info)
attrs = [a if a['type'].native != 'signing_time' else raw_attribute('1.2.840.113549.1.9.5', core.UTF8String('ieri').dump())
         for a in s['signed_attrs']]
assert len(attrs) == len(s['signed_attrs'])
s['signed_attrs'] = cms.CMSAttributes(attrs)
resign(s)
save(info, 'bad-signingtime.p7m', well_formed=False)

data = open('cades.p7m', 'rb').read()
open('truncated.p7m', 'wb').write(data[:len(data) // 2])
PY
rm -f tsaserial* tsa.cnf tsa-sha1.cnf

# ---- the back-dated branch: instants of the date rules ----------------------------
# Its own root and CA (2003-2040), a signer and a TSA valid 2003-2040, signers
# from 2011-06-30 21:59:59Z and 22:00:00Z, two expired in mid-2009 and
# mid-2010; tokens made by `openssl ts -reply` under faketime, each process
# starting exactly at its instant (TZ=UTC faketime -f '@DATE'):
#   bd/{root,ca}.der                 the branch's CAs, to be trusted
#   bd/sha1-0830-2159.tsr, -2200     SHA-1 TSA, 2010-08-30 21:59:59Z and 22:00:00Z
#   bd/ret-0427-2159.tsr, -2200      2004-04-27 21:59:59Z and 22:00:00Z (retention)
#   bd/ret-1203-2259.tsr, -2300      2004-12-03 22:59:59Z and 23:00:00Z (5 or 20 years)
#   bd/sha1.p7m                      SHA-1 -cades envelope by the 2003 signer, no stamp
#   bd/sha1-2011a.p7m, -2011b.p7m    SHA-1 envelopes by the signers from 2011-06-30 21:59:59Z / 22:00:00Z
#   bd/sha1-st2159.p7m, -st2200.p7m  sha1.p7m with a signature time stamp at 2011-06-30 21:59:59Z / 22:00:00Z
#   bd/exp2009-st.p7m, exp2010-st.p7m  SHA-256 -cades envelopes of the expired signers, stamped
#                                    2009-01-01 and 2010-01-01 (before their notAfter)
#   bd/sha1-whole2159.tsr            a stamp of sha1.p7m at 2011-06-30 21:59:59Z
#   bd/sha1-st2159-later.tsr         a stamp of sha1-st2159.p7m at 2011-07-02 00:00:00Z
mkdir -p bd/newcerts
: > bd/index.txt
echo 4000 > bd/serial
cat > bd/bd.cnf <<'CNF'
[ ca ]
default_ca = bd
[ bd ]
database = bd/index.txt
new_certs_dir = bd/newcerts
certificate = bd/ca.pem
private_key = bd/ca.key
serial = bd/serial
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
[ anything ]
countryName = optional
organizationName = optional
commonName = supplied
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
[ v3_root ]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ v3_ca ]
basicConstraints = critical,CA:true,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ v3_signer ]
basicConstraints = critical,CA:false
keyUsage = critical,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ v3_tsa ]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature,nonRepudiation
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
CNF
bd_cert() { # name extensions subject startdate enddate [ca options...]
  local name=$1 ext=$2 subj=$3 from=$4 to=$5; shift 5
  openssl genrsa -out "bd/$name.key" 2048 2>/dev/null
  openssl req -new -config bd/bd.cnf -key "bd/$name.key" -subj "$subj" -out "bd/$name.csr"
  openssl ca -batch -config bd/bd.cnf -extensions "$ext" -startdate "$from" -enddate "$to" \
    -in "bd/$name.csr" -out "bd/$name.pem" -notext "$@" 2>/dev/null
  openssl x509 -in "bd/$name.pem" -outform DER -out "bd/$name.der"
  rm -f "bd/$name.csr"
}
bd_cert root v3_root "/C=IT/O=Orvo Test/CN=Orvo Test Back-dated Root" 20030101000000Z 20400101000000Z \
  -selfsign -keyfile bd/root.key
bd_cert ca v3_ca "/C=IT/O=Orvo Test/CN=Orvo Test Back-dated CA" 20030101000000Z 20400101000000Z \
  -cert bd/root.pem -keyfile bd/root.key
bd_cert signer v3_signer "/C=IT/O=Orvo Test/CN=PASSATO ADA" 20030101000000Z 20400101000000Z
bd_cert tsa v3_tsa "/C=IT/O=Orvo Test/CN=Orvo Test Back-dated TSA" 20030101000000Z 20400101000000Z
bd_cert signer-2011a v3_signer "/C=IT/O=Orvo Test/CN=LUGLIO PRIMA" 20110630215959Z 20400101000000Z
bd_cert signer-2011b v3_signer "/C=IT/O=Orvo Test/CN=LUGLIO DOPO" 20110630220000Z 20400101000000Z
bd_cert exp2009 v3_signer "/C=IT/O=Orvo Test/CN=SCADUTO DUEMILANOVE" 20030101000000Z 20090630000000Z
bd_cert exp2010 v3_signer "/C=IT/O=Orvo Test/CN=SCADUTO DUEMILADIECI" 20030101000000Z 20100630000000Z
cat bd/ca.pem bd/root.pem > bd/chain.pem
for digest in sha256 sha1; do
  sed -e "s|^serial = .*|serial = $out/bd/tsaserial|" -e "s|^signer_cert = .*|signer_cert = $out/bd/tsa.pem|" \
    -e "s|^signer_key = .*|signer_key = $out/bd/tsa.key|" -e "s|^certs = .*|certs = $out/bd/chain.pem|" \
    -e "s|^signer_digest = .*|signer_digest = $digest|" "$pki/tsa.cnf" > "bd/tsa-$digest.cnf"
done
echo 01 > bd/tsaserial

# bd_stamp CONFIG DATAFILE 'YYYY-MM-DD hh:mm:ss' OUT [-token_out]: a stamp made at that instant (UTC).
bd_stamp() {
  openssl ts -query -data "$2" -sha256 -cert -out "$4.tsq" 2>/dev/null
  TZ=UTC faketime -f "@$3" openssl ts -reply -config "$1" -queryfile "$4.tsq" -out "$4" ${5:-} 2>/dev/null
  rm -f "$4.tsq"
}
bd_stamp bd/tsa-sha1.cnf doc.txt '2010-08-30 21:59:59' bd/sha1-0830-2159.tsr
bd_stamp bd/tsa-sha1.cnf doc.txt '2010-08-30 22:00:00' bd/sha1-0830-2200.tsr
bd_stamp bd/tsa-sha256.cnf doc.txt '2004-04-27 21:59:59' bd/ret-0427-2159.tsr
bd_stamp bd/tsa-sha256.cnf doc.txt '2004-04-27 22:00:00' bd/ret-0427-2200.tsr
bd_stamp bd/tsa-sha256.cnf doc.txt '2004-12-03 22:59:59' bd/ret-1203-2259.tsr
bd_stamp bd/tsa-sha256.cnf doc.txt '2004-12-03 23:00:00' bd/ret-1203-2300.tsr

bd_sign() { # signer digest out
  openssl cms -sign -binary -nodetach -cades -md "$2" -signer "bd/$1.pem" -inkey "bd/$1.key" -certfile bd/ca.pem \
    -in doc.txt -outform DER -out "$3"
}
bd_sign signer sha1 bd/sha1.p7m
bd_sign signer-2011a sha1 bd/sha1-2011a.p7m
bd_sign signer-2011b sha1 bd/sha1-2011b.p7m
bd_sign exp2009 sha256 bd/exp2009.p7m
bd_sign exp2010 sha256 bd/exp2010.p7m

# bd_sigstamp ENVELOPE 'DATE' OUT: the envelope with a signature time stamp made at that instant.
sigstamp_py='
import sys
from asn1crypto import cms
mode, envelope = sys.argv[1], cms.ContentInfo.load(open(sys.argv[2], "rb").read())
signer = envelope["content"]["signer_infos"][0]
if mode == "value":
    open(sys.argv[3], "wb").write(signer["signature"].native)
else:
    token = cms.ContentInfo.load(open(sys.argv[3], "rb").read())
    signer["unsigned_attrs"] = cms.CMSAttributes(
        [cms.CMSAttribute({"type": "signature_time_stamp_token", "values": [token]})])
    open(sys.argv[4], "wb").write(envelope.dump())
'
bd_sigstamp() {
  "$py" -c "$sigstamp_py" value "$1" bd/sig.bin
  bd_stamp bd/tsa-sha256.cnf bd/sig.bin "$2" bd/sig.tst -token_out
  "$py" -c "$sigstamp_py" insert "$1" bd/sig.tst "$3"
  rm -f bd/sig.bin bd/sig.tst
}
bd_sigstamp bd/sha1.p7m '2011-06-30 21:59:59' bd/sha1-st2159.p7m
bd_sigstamp bd/sha1.p7m '2011-06-30 22:00:00' bd/sha1-st2200.p7m
bd_sigstamp bd/exp2009.p7m '2009-01-01 00:00:00' bd/exp2009-st.p7m
bd_sigstamp bd/exp2010.p7m '2010-01-01 00:00:00' bd/exp2010-st.p7m
# Whole-file stamps of the SHA-1 envelopes: before the 2011 instant, and after it.
bd_stamp bd/tsa-sha256.cnf bd/sha1.p7m '2011-06-30 21:59:59' bd/sha1-whole2159.tsr
bd_stamp bd/tsa-sha256.cnf bd/sha1-st2159.p7m '2011-07-02 00:00:00' bd/sha1-st2159-later.tsr
rm -rf bd/newcerts bd/index.txt* bd/serial* bd/tsaserial* bd/tsa-*.cnf bd/bd.cnf

touch .stamp
