#!/usr/bin/env bash
# Makes one crafted input of a given shape and count, for the tests of the
# verifier's bounds and its benchmark:
#   make-crafted-inputs.sh PKI-DIR SHAPE COUNT OUT
#   nested     an attached envelope wrapped in COUNT envelope levels (each
#              level an id-data content holding the level below, the signer's
#              certificate and SignerInfo again: its digest is the document's)
#   signers    one content with COUNT signers (the same SignerInfo again)
#   certs      one signer and COUNT certificates (the CA's, then the signer's)
#   countersigners  CRAFTED_SIGNERS signers (default 1, the same SignerInfo
#              again), each with one countersignature attribute of COUNT
#              values: the same good countersigner over its signature value;
#              with CRAFTED_DEPTH=2 the signer has one countersigner, and that
#              one the COUNT countersigners over its own signature value
#   m7m-line   an .m7m whose boundary never comes: one line of COUNT bytes
#   pdf        a PDF signed once (ETSI.CAdES.detached over the whole file,
#              padded to CRAFTED_PDF_MIB MiB, default 1) followed by COUNT
#              revisions that each list the signature dictionary again: COUNT
#              more signatures over the same byte ranges
#   calist     a CA list file (caCertsList) of one entry holding COUNT
#              certificates (the CA's)
# Lengths are worked out from the inside, so the file is written in one pass
# whatever its size.
set -euo pipefail
pki=$1 shape=$2 count=$3 out=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'Documento per le forme costruite.\n' > "$work/doc.txt"
OPENSSL_CONF=/dev/null openssl cms -sign -binary -nodetach -md sha256 -signer "$pki/signer.pem" \
  -inkey "$pki/signer.key" -in "$work/doc.txt" -outform DER -out "$work/base.p7m"
py=/usr/bin/python3
[ -x "$py" ] || py=python3
"$py" - "$work/base.p7m" "$pki/ca.der" "$shape" "$count" "$out" "$pki" "${CRAFTED_PDF_MIB:-1}" \
  "${CRAFTED_SIGNERS:-1}" "${CRAFTED_DEPTH:-1}" <<'PY'
import hashlib, subprocess, sys
from asn1crypto import cms
base, ca, shape, count, out = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
ci = cms.ContentInfo.load(open(base, 'rb').read())
sd = ci['content']
signer = sd['signer_infos'][0].dump()
cert = sd['certificates'][0].dump()
algs = sd['digest_algorithms'].dump()
version = sd['version'].dump()
encap = sd['encap_content_info'].dump()

def head(tag, n):
    if n < 0x80:
        return bytes([tag, n])
    b = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([tag, 0x80 | len(b)]) + b

SIGNED_DATA = bytes.fromhex('06092a864886f70d010702')
DATA = bytes.fromhex('06092a864886f70d010701')

def envelope(inner_len, before_signers, signers_len):
    """Prefix up to the signers (the content's bytes come before it in the
    caller's file) and the signer set's header; lengths only."""
    body = len(version) + len(algs) + inner_len + before_signers + signers_len
    sdh = head(0x30, body)
    exp = head(0xA0, len(sdh) + body)
    return head(0x30, len(SIGNED_DATA) + len(exp) + len(sdh) + body) + SIGNED_DATA + exp + sdh + version + algs

with open(out, 'wb') as f:
    if shape == 'nested':
        core = ci.dump()
        signers = head(0x31, len(signer)) + signer
        certset = head(0xA0, len(cert)) + cert
        prefixes, length = [], len(core)
        for _ in range(count):
            octets = head(0x04, length)
            ctx = head(0xA0, len(octets) + length)
            eci_body = len(DATA) + len(ctx) + len(octets) + length
            eci = head(0x30, eci_body) + DATA + ctx + octets
            pre = envelope(len(eci) + length, len(certset), len(signers)) + eci
            prefixes.append(pre)
            length = len(pre) + length + len(certset) + len(signers)
        for p in reversed(prefixes):
            f.write(p)
        f.write(core)
        for _ in range(count):
            f.write(certset + signers)
    elif shape in ('signers', 'certs'):
        n_signers = count if shape == 'signers' else 1
        certs = [open(ca, 'rb').read()] * (count - 1 if shape == 'certs' else 0) + [cert]
        cert_len = sum(len(c) for c in certs)
        cert_set = head(0xA0, cert_len)
        sig_set = head(0x31, len(signer) * n_signers)
        f.write(envelope(len(encap), len(cert_set) + cert_len, len(sig_set) + len(signer) * n_signers))
        f.write(encap + cert_set)
        for c in certs:
            f.write(c)
        f.write(sig_set)
        for _ in range(n_signers):
            f.write(signer)
    elif shape == 'countersigners':
        pki, n_signers, depth = sys.argv[6], int(sys.argv[8]), int(sys.argv[9])
        first = sd['signer_infos'][0]
        COUNTERSIGNATURE = bytes.fromhex('06092a864886f70d010906')

        def counter(signed_value):
            attrs = cms.CMSAttributes([cms.CMSAttribute(
                {'type': 'message_digest', 'values': [hashlib.sha256(signed_value).digest()]})])
            value = subprocess.run(['openssl', 'dgst', '-sha256', '-sign', pki + '/signer.key'], input=attrs.dump(),
                                   stdout=subprocess.PIPE, check=True).stdout
            return cms.SignerInfo({'version': 'v1', 'sid': first['sid'], 'digest_algorithm': {'algorithm': 'sha256'},
                                   'signed_attrs': attrs, 'signature_algorithm': {'algorithm': 'rsassa_pkcs1v15'},
                                   'signature': value})

        def holder(contents, values):
            """A SignerInfo up to the values of its one countersignature
            attribute, which take `values` bytes after it."""
            attr_body = len(COUNTERSIGNATURE) + len(head(0x31, values)) + values
            attr = head(0x30, attr_body) + COUNTERSIGNATURE + head(0x31, values)
            unsigned = head(0xA1, len(attr) + values) + attr
            return head(0x30, len(contents) + len(unsigned) + values) + contents + unsigned

        middle = counter(first['signature'].native)
        leaf = (counter(middle['signature'].native) if depth == 2 else middle).dump()
        values = len(leaf) * count
        inner = b''
        if depth == 2:
            inner = holder(middle.contents, values)
            values += len(inner)
        signer_head = holder(first.contents, values) + inner
        signer_len = len(signer_head) + len(leaf) * count
        cert_set = head(0xA0, len(cert))
        sig_set = head(0x31, signer_len * n_signers)
        f.write(envelope(len(encap), len(cert_set) + len(cert), len(sig_set) + signer_len * n_signers))
        f.write(encap + cert_set + cert + sig_set)
        for _ in range(n_signers):
            f.write(signer_head)
            for _ in range(count):
                f.write(leaf)
    elif shape == 'm7m-line':
        f.write(b'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="mai"\r\n\r\n')
        block = b'x' * (1 << 20)
        left = count
        while left > 0:
            f.write(block[:min(left, len(block))])
            left -= len(block)
    elif shape == 'pdf':
        pki, pad = sys.argv[6], int(sys.argv[7]) << 20
        hexlen = 16384
        placeholder = b'/ByteRange [0000000000 0000000000 0000000000 0000000000]'
        objs = [
            b'<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>',
            b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
            b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>',
            b'<< /FT /Sig /T (Firma1) /V 5 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 4 /P 3 0 R >>',
            b'<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /M (D:20240102030405+01\'00\') ' +
            placeholder + b' /Contents <' + b'0' * hexlen + b'> >>',
            b'<< /Length %d >>\nstream\n' % pad + b'%' * pad + b'\nendstream',
        ]
        doc = bytearray(b'%PDF-1.7\n')
        offsets = []
        for i, body in enumerate(objs):
            offsets.append(len(doc))
            doc += b'%d 0 obj\n' % (i + 1) + body + b'\nendobj\n'
        xref = len(doc)
        doc += b'xref\n0 %d\n0000000000 65535 f\r\n' % (len(objs) + 1)
        for o in offsets:
            doc += b'%010d 00000 n\r\n' % o
        doc += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objs) + 1, xref)
        ph = doc.index(placeholder)
        lt = doc.index(b'/Contents <', ph) + 10
        gt = lt + hexlen + 2
        doc[ph:ph + len(placeholder)] = b'/ByteRange [%010d %010d %010d %010d]' % (0, lt, gt, len(doc) - gt)
        ranges = bytes(doc[:lt]) + bytes(doc[gt:])
        blob = subprocess.run(['openssl', 'cms', '-sign', '-binary', '-cades', '-md', 'sha256', '-signer',
                               pki + '/signer.pem', '-inkey', pki + '/signer.key', '-outform', 'DER'],
                              input=ranges, stdout=subprocess.PIPE, check=True).stdout
        doc[lt + 1:lt + 1 + 2 * len(blob)] = blob.hex().encode()
        f.write(doc)
        at, prev = len(doc), xref
        for _ in range(count):
            section = (b'xref\n5 1\n%010d 00000 n\r\ntrailer\n<< /Size 7 /Root 1 0 R /Prev %d >>\n'
                       b'startxref\n%d\n%%%%EOF\n' % (offsets[4], prev, at))
            f.write(section)
            prev, at = at, at + len(section)
    elif shape == 'calist':
        der = open(ca, 'rb').read()
        subject = b'C=IT,O=Orvo Test,OU=Certification,CN=Orvo Test Qualified CA'
        body = len(der) * count
        entry_tail = head(0x04, len(subject)) + subject + head(0x30, body)
        entry = head(0x30, 2 + len(entry_tail) + body) + b'\x05\x00' + entry_tail
        f.write(head(0x31, len(entry) + body) + entry)
        for _ in range(count):
            f.write(der)
    else:
        sys.exit('unknown shape ' + shape)
PY
