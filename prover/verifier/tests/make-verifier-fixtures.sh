#!/usr/bin/env bash
# Makes the inputs of the verifier tests from the shared test PKI, into the
# folder given (openssl for envelopes and time stamps, Python for the MIME
# and RFC 5544 containers):
#   doc.txt                 the signed document
#   attached.p7m            cms -sign -binary -nodetach, DER (SignedData version 1)
#   detached.p7s            cms -sign -binary, detached content
#   attached-pem.p7m        the same envelope, -outform PEM
#   attached-b64.p7m        bare base64 of attached.p7m (no armour)
#   stream.p7m              -stream: indefinite-length BER
#   keyid.p7m               -keyid: SignedData version 3 (a CMS file)
#   sha3algs.p7m            three digest algorithms (cms -resign -md)
#   nested-der.p7m          attached.p7m signed again; nested3.p7m one level more
#   nested-b64.p7m          attached-b64.p7m signed again
#   attached.p7m.tsr        ts -reply over attached.p7m; attached.tst the -token_out form
#   doc.tsr, doc.tst        ts -reply over doc.txt (DER) and doc-b64.tsr its base64 text
#   python.m7m              Python email: attached.p7m and attached.p7m.tsr in base64 parts
#   one-part.m7m, notsr.m7m one part only; a second part that is no TimeStampResp
#   plain.tsd, signed.tsd   RFC 5544 with doc.txt or attached.p7m inside, one stamp each
#   two.tsd                 doc.txt with two stamps, the second over the first entry
#   external.tsd            a stamp over doc.txt without the content
#   empty-evidence.tsd, other-evidence.tsd   no token in the evidence
#   bom.xml, plain.xml, doc.pdf, lower.m7m   XML, PDF, and an M7M with a lower-case header
#   zero.bin, short127.bin, truncated.p7m, huge-header.p7m, bad-b64.p7m,
#   ber-cut-certs.p7m       unreadable, unknown and broken inputs
set -euo pipefail
. "$(dirname "$0")/fixture-common.sh"
fixture_begin make-verifier-fixtures.sh "$@"

printf 'Contratto di prova: documento firmato digitalmente.\nSeconda riga.\n' > doc.txt
sign() { openssl cms -sign -binary -signer "$pki/signer.pem" -inkey "$pki/signer.key" -md sha256 "$@"; }
sign -nodetach -in doc.txt -certfile "$pki/ca.pem" -outform DER -out attached.p7m
sign -in doc.txt -outform DER -out detached.p7s
sign -nodetach -in doc.txt -outform PEM -out attached-pem.p7m
openssl base64 -in attached.p7m -out attached-b64.p7m
sign -nodetach -stream -in doc.txt -certfile "$pki/ca.pem" -outform DER -out stream.p7m
sign -nodetach -keyid -in doc.txt -outform DER -out keyid.p7m
# -resign with another digest keeps no signed attributes (-noattr): openssl will
# not carry a messageDigest over to another algorithm.
openssl cms -resign -binary -noattr -inform DER -in attached.p7m -signer "$pki/auth.pem" -inkey "$pki/auth.key" \
  -md sha384 -outform DER -out sha2algs.p7m
openssl cms -resign -binary -noattr -inform DER -in sha2algs.p7m -signer "$pki/auth.pem" -inkey "$pki/auth.key" \
  -nocerts -md sha512 -outform DER -out sha3algs.p7m
rm -f sha2algs.p7m
sign -nodetach -in attached.p7m -outform DER -out nested-der.p7m
sign -nodetach -in nested-der.p7m -outform DER -out nested3.p7m
sign -nodetach -in attached-b64.p7m -outform DER -out nested-b64.p7m

tsa_config
stamp tsa.cnf attached.p7m attached.p7m.tsr
stamp tsa.cnf attached.p7m attached.tst -token_out
stamp tsa.cnf doc.txt doc.tsr
stamp tsa.cnf doc.txt doc.tst -token_out
openssl base64 -in doc.tsr -out doc-b64.tsr

"$py" - "$out" <<'PY'
import os, subprocess, sys
from email.mime.multipart import MIMEMultipart
from email.mime.application import MIMEApplication
from email.mime.text import MIMEText

out = sys.argv[1]
os.chdir(out)
rd = lambda p: open(p, 'rb').read()

def m7m(name, parts):
    msg = MIMEMultipart()
    for data, sub, fname in parts:
        p = MIMEApplication(data, sub)
        p.add_header('Content-Disposition', 'attachment', filename=fname)
        msg.attach(p)
    open(name, 'wb').write(msg.as_bytes())

m7m('python.m7m', [(rd('attached.p7m'), 'pkcs7-mime', 'doc.txt.p7m'),
                   (rd('attached.p7m.tsr'), 'timestamp-reply', 'doc.txt.tsr')])
m7m('one-part.m7m', [(rd('attached.p7m'), 'pkcs7-mime', 'doc.txt.p7m')])
m7m('notsr.m7m', [(rd('attached.p7m'), 'pkcs7-mime', 'doc.txt.p7m'),
                  (rd('doc.txt') * 4, 'octet-stream', 'doc.txt')])

def tlv(tag, body):
    n = len(body)
    if n < 0x80:
        head = bytes([n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8, 'big')
        head = bytes([0x80 | len(b)]) + b
    return bytes([tag]) + head + body

def token_of(data_file):
    subprocess.run(['openssl', 'ts', '-query', '-data', data_file, '-sha256', '-cert', '-out', 'q.tsq'],
                   check=True, stderr=subprocess.DEVNULL)
    subprocess.run(['openssl', 'ts', '-reply', '-config', 'tsa.cnf', '-queryfile', 'q.tsq', '-token_out',
                    '-out', 'q.tst'], check=True, stderr=subprocess.DEVNULL)
    t = rd('q.tst')
    os.remove('q.tsq'); os.remove('q.tst')
    return t

TSD_OID = bytes.fromhex('060B2A864886F70D010910011F')
def tsd(name, content, evidence):
    body = tlv(0x02, b'\x01')
    if content is not None:
        body += tlv(0x04, content)
    body += evidence
    open(name, 'wb').write(tlv(0x30, TSD_OID + tlv(0xA0, tlv(0x30, body))))

entry = lambda token: tlv(0x30, token)
doc = rd('doc.txt')
tsd('plain.tsd', doc, tlv(0xA0, entry(token_of('doc.txt'))))
tsd('signed.tsd', rd('attached.p7m'), tlv(0xA0, entry(token_of('attached.p7m'))))
first = entry(token_of('doc.txt'))
open('entry1.der', 'wb').write(first)
second = entry(token_of('entry1.der'))
os.remove('entry1.der')
tsd('two.tsd', doc, tlv(0xA0, first + second))
tsd('external.tsd', None, tlv(0xA0, entry(token_of('doc.txt'))))
tsd('empty-evidence.tsd', doc * 3, tlv(0xA0, b''))
tsd('other-evidence.tsd', doc * 3, tlv(0xA2, tlv(0x30, bytes.fromhex('06032A0304') + b'\x05\x00')))

# Other kinds, found by their first bytes.
pad = b'\n' + b' ' * 200 + b'\n'
open('bom.xml', 'wb').write(b'\xef\xbb\xbf<?xml version="1.0"?>\n<Documento/>' + pad)
open('plain.xml', 'wb').write(b'<Documento>' + pad + b'</Documento>\n')
open('doc.pdf', 'wb').write(b'%PDF-1.4\n%\xe2\xe3\xcf\xd3\n' + pad + b'%%EOF\n')
open('lower.m7m', 'wb').write(rd('python.m7m').replace(b'MIME-Version:', b'mime-version:'))

# Broken inputs.
open('zero.bin', 'wb').close()
att = rd('attached.p7m')
open('short127.bin', 'wb').write(att[:127])
open('truncated.p7m', 'wb').write(att[:len(att) * 6 // 10])
open('huge-header.p7m', 'wb').write(bytes.fromhex('30847FFFFFF0') + TSD_OID[:2] + att[:200])
open('bad-b64.p7m', 'wb').write(b'@#!' * 100 + b'\n')
PY

# The BER envelope cut inside its certificates field.
# awk reads to the end: leaving early would end asn1parse with SIGPIPE, which
# pipefail turns into a failed script whenever openssl had output left.
offset=$(openssl asn1parse -inform DER -in stream.p7m | awk -F: '!found && /d=3 .*cont \[ 0 \]/ {print $1 + 0; found = 1}')
head -c $((offset + 300)) stream.p7m > ber-cut-certs.p7m
rm -f tsaserial* tsa.cnf
touch .stamp
