#!/usr/bin/env bash
# Signed PDF fixtures for the PDF signature verification tests, from the shared
# test PKI:
#   base.pdf               ps2pdf output, unsigned
#   pdfsig-s1.pdf          `pdfsig -add-signature` (adbe.pkcs7.detached, SHA-256)
#   pdfsig-s2.pdf          pdfsig-s1.pdf signed again (two revisions)
#   pdfsig-changed.pdf     pdfsig-s1.pdf with a revision appended after signing
#   pdfsig-baddoc.pdf      pdfsig-s1.pdf with one signed byte changed
#   pdfsig-badsig.pdf      pdfsig-s1.pdf with one byte of its RSA signature changed
#   For the sub-filters pdfsig cannot write, a revision writer of these tests
#   (an incremental update with a field, a signature dictionary, a /ByteRange
#   filled after layout and /Contents from openssl):
#   cades.pdf, cades-keyid.pdf   ETSI.CAdES.detached (`openssl cms -sign -cades`,
#                                SignedData version 1 and, with -keyid, version 3)
#   cades-sha1.pdf         ETSI.CAdES.detached whose SignedData lists only SHA-1
#   sha1.pdf               adbe.pkcs7.sha1 (`openssl cms -sign -nodetach` over the
#                          SHA-1 of the ranges)
#   rsa.pdf                adbe.x509.rsa_sha1 (`openssl dgst -sha1 -sign`, /Cert)
#   rsa-bad.pdf            rsa.pdf with one signature byte changed
#   short.pdf              a signature whose first range stops one byte before /Contents
#   other.pdf              a signature dictionary with an unknown sub-filter
#   cades-changed.pdf      cades.pdf with a revision appended after signing
#   cades-pdf.tsd, base-pdf.tsd   RFC 5544 time-stamped data holding cades.pdf, base.pdf
#   Both cross-reference forms in one file:
#   stream-update.pdf      pdfsig-s1.pdf (tables) with an update whose section is a
#                          cross-reference stream (/W [1 4 1] /Index [0 1 n 1 ...])
#   stream-update-s2.pdf   stream-update.pdf signed again by pdfsig
#   table-update.pdf       qpdf's object-stream rewrite of base.pdf (streams only)
#                          signed by the writer in a table section
#   hybrid.pdf             base.pdf signed by the writer in a hybrid update: the
#                          signature dictionary is listed by its /XRefStm stream alone
# Beside each: NAME.pdfsig.txt (`pdfsig -nocert`) and NAME.qpdf.txt (`qpdf --check`);
# for the writer's files the peer verdict NAME.peer.txt ("OK" or "KO") from
# `openssl cms -verify` or `openssl dgst -sha1 -verify` over the ranges.
# Usage: make-pdfsig-fixtures.sh PKI_DIR OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/fixture-common.sh"
fixture_begin make-pdfsig-fixtures.sh "$@"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%%!PS\n/Helvetica findfont 20 scalefont setfont 72 720 moveto (Documento firmato) show showpage\n' >"$work/base.ps"
ps2pdf "$work/base.ps" base.pdf

nss=$work/nss
mkdir -p "$nss"
certutil -N -d "sql:$nss" --empty-password
pk12util -i "$pki/signer.p12" -d "sql:$nss" -W test -K '' >/dev/null
sign() {  # input output [pdfsig options...]
  local in=$1 outFile=$2
  shift 2
  pdfsig -add-signature -nssdir "sql:$nss" -nick Firma "$@" "$in" "$outFile" 2>/dev/null
}
sign base.pdf pdfsig-s1.pdf -reason prova
sign pdfsig-s1.pdf pdfsig-s2.pdf

cat >"$work/writer.py" <<'PY'
import re, subprocess, sys

PLACEHOLDER = b'/ByteRange [0000000000 0000000000 0000000000 0000000000]'
HEX = 16384

def run(args, data=None):
    return subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True).stdout

def last_startxref(b):
    i = b.rindex(b'startxref')
    return int(b[i + 9:].split()[0])

def trailer_of(path):
    t = run(['qpdf', '--show-object=trailer', path])
    size = int(re.search(rb'/Size (\d+)', t).group(1))
    root = int(re.search(rb'/Root (\d+) 0 R', t).group(1))
    return size, root

def xref_stream(number, at, offsets, size, root, prev):
    # a cross-reference stream object (W 1 4 1, uncompressed) at `at` listing
    # object 0 as free, the objects and itself, one /Index run each
    rows, index = b'\x00\x00\x00\x00\x00\xff', [b'0 1']
    for n, off in sorted(offsets + [(number, at)]):
        rows += b'\x01' + off.to_bytes(4, 'big') + b'\x00'
        index.append(b'%d 1' % n)
    tail = b' /Prev %d' % prev if prev is not None else b''
    d = b'<< /Type /XRef /W [1 4 1] /Index [%s] /Size %d /Root %d 0 R%s /Length %d >>' % (
        b' '.join(index), size, root, tail, len(rows))
    return b'%d 0 obj\n' % number + d + b'\nstream\n' + rows + b'\nendstream\nendobj\n'

def section(b, objs, size, root, prev, form='classic', hidden=()):
    # form 'classic': a table; 'stream': a cross-reference stream (object
    # number `size`); 'hybrid': a table whose /XRefStm stream (object number
    # `size`) lists the objects numbered in `hidden`
    out = bytearray(b)
    offsets = []
    for n, body in objs:
        offsets.append((n, len(out)))
        out += b'%d 0 obj\n' % n + body + b'\nendobj\n'
    if form == 'stream':
        at = len(out)
        out += xref_stream(size, at, offsets, size + 1, root, prev)
        out += b'startxref\n%d\n%%%%EOF\n' % at
        return out
    extra = b''
    if form == 'hybrid':
        stm = len(out)
        out += xref_stream(size, stm, [o for o in offsets if o[0] in hidden], size + 1, root, None)
        offsets = [o for o in offsets if o[0] not in hidden]
        extra, size = b' /XRefStm %d' % stm, size + 1
    at = len(out)
    out += b'xref\n'
    for n, off in sorted(offsets):
        out += b'%d 1\n%010d 00000 n\r\n' % (n, off)
    out += b'trailer\n<< /Size %d /Root %d 0 R /Prev %d%s >>\nstartxref\n%d\n%%%%EOF\n' % (size, root, prev, extra, at)
    return out

def append_change(src, dst, form='classic'):
    b = open(src, 'rb').read()
    size, root = trailer_of(src)
    out = section(b, [(size, b'<< /Producer (modifica successiva) >>')], size + 1, root, last_startxref(b), form)
    open(dst, 'wb').write(out)

def sign(src, dst, subfilter, pki, mode, option=''):
    # option 'short': the first range stops one byte before /Contents;
    # 'hybrid': the signature dictionary is listed by a hybrid table's /XRefStm
    # stream only
    short = option == 'short'
    b = open(src, 'rb').read()
    size, root = trailer_of(src)
    cat = run(['qpdf', '--show-object=%d' % root, src]).strip()
    assert cat.startswith(b'<<') and b'/AcroForm' not in cat
    sig, field = size, size + 1
    catalog = b'<< /AcroForm << /Fields [%d 0 R] /SigFlags 3 >> ' % field + cat[2:]
    cert = b''
    if mode == 'rsa':
        der = open(pki + '/signer.der', 'rb').read()
        cert = b'/Cert <' + der.hex().encode() + b'> '
    sigdict = (b'<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /' + subfilter.encode() + b' ' + cert +
               b'/M (D:20240102030405+01\'00\') ' + PLACEHOLDER + b' /Contents <' + b'0' * HEX + b'> >>')
    fielddict = (b'<< /FT /Sig /T (Firma1) /V %d 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 4 >>' % sig)
    form = 'hybrid' if option == 'hybrid' else 'classic'
    out = section(b, [(root, catalog), (sig, sigdict), (field, fielddict)], size + 2, root, last_startxref(b), form,
                  (sig,))
    ph = out.rindex(PLACEHOLDER)
    lt = out.index(b'/Contents <', ph) + 10
    gt = lt + HEX + 2
    end = len(out)
    first = lt - 1 if short else lt
    br = b'/ByteRange [%010d %010d %010d %010d]' % (0, first, gt, end - gt)
    out[ph:ph + len(PLACEHOLDER)] = br
    ranges = bytes(out[0:first]) + bytes(out[gt:end])
    key, pem = pki + '/signer.key', pki + '/signer.pem'
    if mode in ('cades', 'cades-keyid', 'cades-sha1'):
        md = 'sha1' if mode == 'cades-sha1' else 'sha256'
        args = ['openssl', 'cms', '-sign', '-binary', '-cades', '-md', md, '-signer', pem, '-inkey', key,
                '-certfile', pki + '/ca.pem', '-outform', 'DER']
        if mode == 'cades-keyid':
            args.append('-keyid')
        blob = run(args, ranges)
    elif mode == 'sha1':
        digest = run(['openssl', 'dgst', '-sha1', '-binary'], ranges)
        blob = run(['openssl', 'cms', '-sign', '-binary', '-nodetach', '-md', 'sha1', '-signer', pem, '-inkey', key,
                    '-certfile', pki + '/ca.pem', '-outform', 'DER'], digest)
    elif mode == 'rsa':
        raw = run(['openssl', 'dgst', '-sha1', '-sign', key], ranges)
        blob = b'\x04\x82' + len(raw).to_bytes(2, 'big') + raw
    hexed = blob.hex().encode()
    assert len(hexed) <= HEX
    out[lt + 1:lt + 1 + len(hexed)] = hexed
    open(dst, 'wb').write(out)

def ranges_of(path, ranges_out, contents_out):
    b = open(path, 'rb').read()
    m = list(re.finditer(rb'/ByteRange \[(\d+) (\d+) (\d+) (\d+)\]', b))[-1]
    a, l1, c, l2 = (int(x) for x in m.groups())
    open(ranges_out, 'wb').write(b[a:a + l1] + b[c:c + l2])
    hexed = b[l1 + 1:c - 1].rstrip(b'0')
    if len(hexed) % 2:
        hexed += b'0'
    der = bytes.fromhex(hexed.decode())
    n = 2 + der[1] if der[1] < 0x80 else 2 + (der[1] & 0x7f) + int.from_bytes(der[2:2 + (der[1] & 0x7f)], 'big')
    open(contents_out, 'wb').write(der[:n])

def flip(src, dst, at):
    b = bytearray(open(src, 'rb').read())
    b[at] = ord('0') if b[at] != ord('0') else ord('1')
    open(dst, 'wb').write(b)

def flip_signature(src, dst):
    # one hex digit inside the last 256-byte OCTET STRING of /Contents (the
    # signature value of the last signer)
    b = open(src, 'rb').read()
    m = list(re.finditer(rb'/Contents <([0-9a-fA-F]+)>', b))[-1]
    h = m.group(1)
    k = h.lower().rindex(b'04820100')
    flip(src, dst, m.start(1) + k + 8 + 200)

def flip_text(src, dst, text):
    b = open(src, 'rb').read()
    flip(src, dst, b.index(text.encode()) + 1)

cmd = sys.argv[1]
if cmd == 'sign':
    sign(*sys.argv[2:8])
elif cmd == 'change':
    append_change(*sys.argv[2:5])
elif cmd == 'ranges':
    ranges_of(sys.argv[2], sys.argv[3], sys.argv[4])
elif cmd == 'flipsig':
    flip_signature(sys.argv[2], sys.argv[3])
elif cmd == 'fliptext':
    flip_text(sys.argv[2], sys.argv[3], sys.argv[4])
PY
w() { "$py" "$work/writer.py" "$@"; }

w change pdfsig-s1.pdf pdfsig-changed.pdf
w fliptext pdfsig-s1.pdf pdfsig-baddoc.pdf "(ROSSI MARIO)"
w flipsig pdfsig-s1.pdf pdfsig-badsig.pdf

w sign base.pdf cades.pdf ETSI.CAdES.detached "$pki" cades
w sign base.pdf cades-keyid.pdf ETSI.CAdES.detached "$pki" cades-keyid
w sign base.pdf cades-sha1.pdf ETSI.CAdES.detached "$pki" cades-sha1
w sign base.pdf sha1.pdf adbe.pkcs7.sha1 "$pki" sha1
w sign base.pdf rsa.pdf adbe.x509.rsa_sha1 "$pki" rsa
w sign base.pdf short.pdf ETSI.CAdES.detached "$pki" cades short
w sign base.pdf other.pdf adbe.pkcs7.unknown "$pki" cades
w flipsig cades.pdf cades-bad.pdf
w change cades.pdf cades-changed.pdf
w change pdfsig-s1.pdf stream-update.pdf stream
sign stream-update.pdf stream-update-s2.pdf
qpdf --object-streams=generate base.pdf "$work/objstm.pdf"
w sign "$work/objstm.pdf" table-update.pdf ETSI.CAdES.detached "$pki" cades
w sign base.pdf hybrid.pdf ETSI.CAdES.detached "$pki" cades hybrid
# rsa-bad: a byte in the middle of the raw signature value
"$py" - rsa.pdf rsa-bad.pdf <<'PY'
import re, sys
b = bytearray(open(sys.argv[1], 'rb').read())
m = list(re.finditer(rb'/Contents <04820100([0-9a-f]+)', b))[-1]
at = m.start(1) + 100
b[at] = ord('0') if b[at] != ord('0') else ord('1')
open(sys.argv[2], 'wb').write(b)
PY

# The peers' verdicts on the writer's files (the ranges, the /Contents DER).
peer() {  # name kind
  local ok=KO
  w ranges "$1.pdf" "$work/ranges" "$work/contents.der"
  case $2 in
    cms)
      openssl cms -verify -binary -inform DER -in "$work/contents.der" -content "$work/ranges" \
        -CAfile "$pki/chain.pem" -purpose any -out /dev/null >/dev/null 2>&1 && ok=OK ;;
    sha1)
      openssl dgst -sha1 -binary "$work/ranges" >"$work/ranges.sha1"
      openssl cms -verify -binary -inform DER -in "$work/contents.der" -CAfile "$pki/chain.pem" -purpose any \
        -out "$work/content" >/dev/null 2>&1 && cmp -s "$work/content" "$work/ranges.sha1" && ok=OK ;;
    rsa)
      openssl x509 -in "$pki/signer.pem" -pubkey -noout >"$work/pub.pem"
      tail -c 256 "$work/contents.der" >"$work/raw.sig"
      openssl dgst -sha1 -verify "$work/pub.pem" -signature "$work/raw.sig" "$work/ranges" >/dev/null 2>&1 && ok=OK ;;
  esac
  echo "$ok" >"$1.peer.txt"
}
peer cades cms
peer cades-keyid cms
peer cades-bad cms
peer cades-sha1 cms
peer sha1 sha1
peer rsa rsa
peer rsa-bad rsa
peer table-update cms
peer hybrid cms

# RFC 5544 time-stamped data holding a signed PDF (cades.pdf) and an unsigned one.
tsa_config
stamp tsa.cnf cades.pdf "$work/cades.tst" -token_out
stamp tsa.cnf base.pdf "$work/base.tst" -token_out
"$py" - "$work" <<'PY'
import sys
def tlv(tag, body):
    n = len(body)
    head = bytes([n]) if n < 0x80 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([tag]) + head + body
TSD_OID = bytes.fromhex('060B2A864886F70D010910011F')
for name in ('cades', 'base'):
    token = open(sys.argv[1] + '/' + name + '.tst', 'rb').read()
    body = tlv(0x02, b'\x01') + tlv(0x04, open(name + '.pdf', 'rb').read()) + tlv(0xA0, tlv(0x30, token))
    open(name + '-pdf.tsd', 'wb').write(tlv(0x30, TSD_OID + tlv(0xA0, tlv(0x30, body))))
PY
rm -f tsa.cnf tsaserial*

for n in pdfsig-s1 pdfsig-s2 pdfsig-changed pdfsig-baddoc pdfsig-badsig cades cades-keyid cades-bad cades-sha1 sha1 rsa \
  rsa-bad short other cades-changed stream-update stream-update-s2 table-update hybrid; do
  pdfsig -nocert "$n.pdf" >"$n.pdfsig.txt" 2>/dev/null || true
  qpdf --check "$n.pdf" >"$n.qpdf.txt" 2>&1 || true
done
touch .stamp
