#!/usr/bin/env bash
# XML signature fixtures signed by xmlsec1 from the shared test PKI, with
# xmlsec1's own verdict beside each (NAME.xmlsec1.txt: OK or FAIL), the
# reference table of the XML signature tests:
#   enveloped (with a processing instruction and comments outside the root;
#   also by the root element's Id and by the XPath form), an XPath transform
#   that leaves out a subtree and comments (with a change inside and one
#   outside what it keeps),
#   enveloping, detached (a file beside, plain, with "file:" and by a
#   percent-encoded name; a sibling element), internal entities, XPath Filter 2.0, exclusive C14N, C14N 1.1 with comments,
#   rsa-sha1, rsa-sha512, no "ds:" prefix;
#   XAdES: QualifyingProperties with SigningTime and SigningCertificate (the
#   openssl digest of the DER, serial in decimal and in hexadecimal), a
#   reference typed as signed properties and one to the pre-filled KeyInfo;
#   then a SignatureTimeStamp made by `openssl ts -reply` over the canonical
#   SignatureValue (checked with `openssl ts -verify -data`) and a
#   CounterSignature over that SignatureValue, signed by xmlsec1 in place;
#   broken copies: changed content, changed SignedInfo, a value made with
#   another key; and cases xmlsec1 accepts but the XAdES checks refuse;
#   an XPath transform of quadratic cost at three sizes, and documents past
#   libxml2's default limits (deep nesting, long values, many attributes).
# Usage: make-xmlsig-fixtures.sh PKI_DIR OUT_DIR
set -euo pipefail
. "$(dirname "$0")/fixture-common.sh"
fixture_begin "$0" "$@"
tsa_config

DS=http://www.w3.org/2000/09/xmldsig#
XADES=http://uri.etsi.org/01903/v1.3.2#
C14N=http://www.w3.org/TR/2001/REC-xml-c14n-20010315
EXC=http://www.w3.org/2001/10/xml-exc-c14n#
C14N11C=http://www.w3.org/2006/12/xml-c14n11#WithComments
RSA256=http://www.w3.org/2001/04/xmldsig-more#rsa-sha256
RSA1=http://www.w3.org/2000/09/xmldsig#rsa-sha1
RSA512=http://www.w3.org/2001/04/xmldsig-more#rsa-sha512
SHA256=http://www.w3.org/2001/04/xmlenc#sha256
SHA1=http://www.w3.org/2000/09/xmldsig#sha1
SHA512=http://www.w3.org/2001/04/xmlenc#sha512
ENV=http://www.w3.org/2000/09/xmldsig#enveloped-signature
FILTER2=http://www.w3.org/2002/06/xmldsig-filter2
IDS=(--id-attr:Id item --id-attr:Id doc --id-attr:Id "$DS:Object" --id-attr:Id "$DS:KeyInfo" --id-attr:Id "$DS:SignatureValue"
     --id-attr:Id "$XADES:SignedProperties" --id-attr:Id "$DS:Signature")

cert=$(openssl x509 -in "$pki/signer.pem" -outform DER | base64 -w0)
certDigest=$(openssl x509 -in "$pki/signer.pem" -outform DER | openssl dgst -sha256 -binary | base64 -w0)
serialHex=$(openssl x509 -in "$pki/signer.pem" -noout -serial | sed 's/^serial=//')
serialDec=$($py -c "print(int('$serialHex', 16))")
issuer=$(openssl x509 -in "$pki/signer.pem" -noout -issuer -nameopt RFC2253 | sed 's/^issuer=//')
printf 'Documento firmato a parte.\n' > doc.txt

sign() {  # template output [key]
  xmlsec1 --sign "${IDS[@]}" --privkey-pem "${3:-$pki/signer.key},$pki/signer.pem" --output "$2" "$1" 2>/dev/null
}
verdict() {  # name [node-id]
  if xmlsec1 --verify "${IDS[@]}" ${2:+--node-id "$2"} --trusted-pem "$pki/root.pem" --untrusted-pem "$pki/ca.pem" \
      "$1.xml" >/dev/null 2>&1; then echo OK; else echo FAIL; fi > "$1${2:+-$2}.xmlsec1.txt"
}
# signature PREFIX C14N METHOD REFERENCES: a Signature template with an empty X509Data.
signature() {
  local p=$1
  printf '<%sSignature xmlns%s="%s" Id="sig"><%sSignedInfo><%sCanonicalizationMethod Algorithm="%s"/><%sSignatureMethod Algorithm="%s"/>%s</%sSignedInfo><%sSignatureValue Id="sv"/><%sKeyInfo><%sX509Data/></%sKeyInfo></%sSignature>' \
    "$p" "${p:+:${p%:}}" "$DS" "$p" "$p" "$2" "$p" "$3" "$4" "$p" "$p" "$p" "$p" "$p" "$p"
}
# reference PREFIX URI DIGEST [TRANSFORM...]
reference() {
  local p=$1 uri=$2 digest=$3 t=""
  shift 3
  for a in "$@"; do t="$t<${p}Transform Algorithm=\"$a\"/>"; done
  printf '<%sReference URI="%s">%s<%sDigestMethod Algorithm="%s"/><%sDigestValue/></%sReference>' \
    "$p" "$uri" "${t:+<${p}Transforms>$t</${p}Transforms>}" "$p" "$digest" "$p" "$p"
}

# Enveloped, with a processing instruction and comments outside the root.
{
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<?xml-stylesheet type="text/xsl" href="view.xsl"?>\n<!-- prima -->\n'
  printf '<doc><item>uno</item><!-- dentro -->%s</doc>\n' \
    "$(signature ds: "$C14N" "$RSA256" "$(reference ds: "" "$SHA256" "$ENV")")"
} > t.xml
sign t.xml enveloped.xml
# Enveloping: the data in an Object of the signature, exclusive C14N throughout.
printf '<?xml version="1.0"?>\n%s\n' \
  "$(signature ds: "$EXC" "$RSA256" "$(reference ds: "#obj" "$SHA256" "$EXC")" |
    sed 's|</ds:Signature>|<ds:Object Id="obj"><dato>contenuto avvolto</dato></ds:Object></ds:Signature>|')" > t.xml
sign t.xml enveloping.xml
# Detached: a file beside, by its name and as a "file:" URL (xmlsec1 resolves
# no relative "file:" reference: the URL names the fixture folder).
printf '<?xml version="1.0"?>\n%s\n' "$(signature ds: "$C14N" "$RSA256" "$(reference ds: doc.txt "$SHA256")")" > t.xml
sign t.xml detached-file.xml
printf '<?xml version="1.0"?>\n%s\n' "$(signature ds: "$C14N" "$RSA256" "$(reference ds: "file://$out/doc.txt" "$SHA256")")" > t.xml
sign t.xml detached-fileuri.xml
# Detached: a file whose name holds a space, by its percent-encoded URI.
printf 'Documento con uno spazio nel nome.\n' > 'my file.txt'
printf '<?xml version="1.0"?>\n%s\n' "$(signature ds: "$C14N" "$RSA256" "$(reference ds: "my%20file.txt" "$SHA256")")" > t.xml
sign t.xml detached-percent.xml
# Enveloped over a document with internal entities (one of them markup).
# xmlsec1 keeps entity references in its tree (and fails or crashes on them,
# --xxe or not): it signs and verifies the document as `xmllint --noent`
# reads it, and the signed output gets its references back.
{
  printf '<?xml version="1.0"?>\n<!DOCTYPE doc [\n<!ENTITY chi "mondo">\n<!ENTITY riga "<item n=%s>voce di &chi;</item>">\n]>\n' "'e'"
  printf '<doc><item>ciao &chi;</item>&riga;%s</doc>\n' "$(signature ds: "$C14N" "$RSA256" "$(reference ds: "" "$SHA256" "$ENV")")"
} > t.xml
xmllint --noent t.xml > tn.xml
sign tn.xml entities.xml
$py - entities.xml <<'PY'
import sys
text = open(sys.argv[1]).read()
body = text.index('<doc>')
for value, ref in (('<item n="e">voce di mondo</item>', '&riga;'), ('ciao mondo', 'ciao &chi;')):
    assert value in text[body:], value
    text = text[:body] + text[body:].replace(value, ref, 1)
open(sys.argv[1], 'w').write(text)
PY
# Detached: a sibling element, C14N 1.1 with comments.
printf '<?xml version="1.0"?>\n<doc><item Id="d1">uno<!-- nota --> due</item>%s</doc>\n' \
  "$(signature ds: "$C14N11C" "$RSA256" "$(reference ds: "#d1" "$SHA256" "$C14N11C")")" > t.xml
sign t.xml detached-sibling.xml
# XPath Filter 2.0 over the whole document, the signature subtracted.
filter="<ds:Reference URI=\"\"><ds:Transforms><ds:Transform Algorithm=\"$FILTER2\"><dsig-xpath:XPath xmlns:dsig-xpath=\"$FILTER2\" Filter=\"subtract\">//ds:Signature</dsig-xpath:XPath></ds:Transform></ds:Transforms><ds:DigestMethod Algorithm=\"$SHA256\"/><ds:DigestValue/></ds:Reference>"
printf '<?xml version="1.0"?>\n<doc xmlns:ds="%s"><item>filtrato</item>%s</doc>\n' "$DS" \
  "$(signature ds: "$C14N" "$RSA256" "$filter")" > t.xml
sign t.xml xfilter2.xml
# Enveloped by the root element's Id (then exclusive C14N), and by the XPath
# form of the enveloped signature, each with nodes outside the root.
printf '<?xml version="1.0"?>\n<?pi prima?>\n<doc Id="doc" xmlns:x="urn:x"><item>radice</item><!-- nota -->%s</doc>\n' \
  "$(signature ds: "$C14N" "$RSA256" "$(reference ds: "#doc" "$SHA256" "$ENV" "$EXC")")" > t.xml
sign t.xml enveloped-rootid.xml
xpath="<ds:Reference URI=\"\"><ds:Transforms><ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"><ds:XPath>not(ancestor-or-self::ds:Signature)</ds:XPath></ds:Transform><ds:Transform Algorithm=\"$EXC\"/></ds:Transforms><ds:DigestMethod Algorithm=\"$SHA256\"/><ds:DigestValue/></ds:Reference>"
printf '<?xml version="1.0"?>\n<?pi prima?>\n<doc xmlns:x="urn:x"><item>xpath</item><!-- nota -->%s</doc>\n' \
  "$(signature ds: "$C14N" "$RSA256" "$xpath")" > t.xml
sign t.xml enveloped-xpath.xml
# An XPath transform evaluated for each node: the signature, the x:drop
# subtree and the comments left out (x declared below the root, so that the
# SignedInfo does not inherit it). Then a change inside what it leaves out
# and one inside what it keeps.
filtered='not(ancestor-or-self::ds:Signature) and not(ancestor-or-self::x:drop) and not(self::comment())'
xpath="<ds:Reference URI=\"\"><ds:Transforms><ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"><ds:XPath xmlns:x=\"urn:x\">$filtered</ds:XPath></ds:Transform></ds:Transforms><ds:DigestMethod Algorithm=\"$SHA256\"/><ds:DigestValue/></ds:Reference>"
printf '<?xml version="1.0"?>\n<doc><part xmlns:x="urn:x"><item a="1">tenuto</item><x:drop><item>tolto</item></x:drop><!-- nota --></part>%s</doc>\n' \
  "$(signature ds: "$C14N" "$RSA256" "$xpath")" > t.xml
sign t.xml xpath-filter.xml
sed 's|<item>tolto</item>|<item>cambiato</item>|' xpath-filter.xml > xpath-filter-dropped.xml
sed 's|>tenuto<|>cambiato<|' xpath-filter.xml > xpath-filter-kept.xml
# SHA-1 and SHA-512; no prefix.
printf '<?xml version="1.0"?>\n<doc><item>sha1</item>%s</doc>\n' \
  "$(signature ds: "$C14N" "$RSA1" "$(reference ds: "" "$SHA1" "$ENV")")" > t.xml
sign t.xml rsa-sha1.xml
printf '<?xml version="1.0"?>\n<doc><item>sha512</item>%s</doc>\n' \
  "$(signature ds: "$C14N" "$RSA512" "$(reference ds: "" "$SHA512" "$ENV")")" > t.xml
sign t.xml rsa-sha512.xml
printf '<?xml version="1.0"?>\n<doc><item>senza prefisso</item>%s</doc>\n' \
  "$(signature "" "$C14N" "$RSA256" "$(reference "" "" "$SHA256" "$ENV")")" > t.xml
sign t.xml noprefix.xml
# Two signatures side by side over their own elements.
printf '<?xml version="1.0"?>\n<doc><item Id="d1">uno</item>%s%s</doc>\n' \
  "$(signature ds: "$C14N" "$RSA256" "$(reference ds: "#d1" "$SHA256")")" \
  "$(signature ds: "$C14N" "$RSA256" "$(reference ds: "#d1" "$SHA256")" | sed 's/Id="sig"/Id="sig2"/; s/Id="sv"/Id="sv2"/')" > t.xml
sign t.xml two.xml
xmlsec1 --sign "${IDS[@]}" --node-id sig2 --privkey-pem "$pki/signer.key,$pki/signer.pem" --output two.next two.xml 2>/dev/null
mv two.next two.xml

# XAdES: enveloped, with the signed properties and the pre-filled KeyInfo referenced.
# xades NAME SERIAL SIGNINGTIME [SIGNED-PROPERTIES-TYPE] [CERT-DIGEST]
xades() {
  local type=${4-http://uri.etsi.org/01903#SignedProperties} typeAttr=""
  [ -z "$type" ] || typeAttr=" Type=\"$type\""
  cat > t.xml <<XML
<?xml version="1.0" encoding="UTF-8"?>
<doc><item>documento XAdES</item><ds:Signature xmlns:ds="$DS" Id="sig"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="$C14N"/><ds:SignatureMethod Algorithm="$RSA256"/>$(reference ds: "" "$SHA256" "$ENV")<ds:Reference URI="#ki"><ds:DigestMethod Algorithm="$SHA256"/><ds:DigestValue/></ds:Reference><ds:Reference$typeAttr URI="#sp"><ds:DigestMethod Algorithm="$SHA256"/><ds:DigestValue/></ds:Reference></ds:SignedInfo><ds:SignatureValue Id="sv"/><ds:KeyInfo Id="ki"><ds:X509Data><ds:X509Certificate>$cert</ds:X509Certificate></ds:X509Data></ds:KeyInfo><ds:Object><xades:QualifyingProperties xmlns:xades="$XADES" Target="#sig"><xades:SignedProperties Id="sp"><xades:SignedSignatureProperties><xades:SigningTime>$3</xades:SigningTime><xades:SigningCertificate><xades:Cert><xades:CertDigest><ds:DigestMethod Algorithm="$SHA256"/><ds:DigestValue>${5:-$certDigest}</ds:DigestValue></xades:CertDigest><xades:IssuerSerial><ds:X509IssuerName>$issuer</ds:X509IssuerName><ds:X509SerialNumber>$2</ds:X509SerialNumber></xades:IssuerSerial></xades:Cert></xades:SigningCertificate></xades:SignedSignatureProperties></xades:SignedProperties></xades:QualifyingProperties></ds:Object></ds:Signature></doc>
XML
  xmlsec1 --sign "${IDS[@]}" --privkey-pem "$pki/signer.key" --output "$1.xml" t.xml 2>/dev/null
}
now=$(date -u +%Y-%m-%dT%H:%M:%SZ)
xades xades "$serialDec" "$now"
xades xades-hexserial "$serialHex" "$now"
xades xades-untyped "$serialDec" "$now" ""
xades xades-badtime "$serialDec" "27/12/2026 10:00"
xades xades-othercert "$serialDec" "$now" http://uri.etsi.org/01903#SignedProperties \
  "$(printf 'altro' | openssl dgst -sha256 -binary | base64 -w0)"

# The unsigned properties of xades-full: a signature time stamp over the
# canonical SignatureValue (inclusive C14N of that element, which has only
# the ds namespace in scope) and a countersignature of that SignatureValue.
cp xades.xml xades-full.xml
$py - xades-full.xml <<'PY'
import re, sys
text = open(sys.argv[1]).read()
value = re.search(r'<ds:SignatureValue Id="sv">(.*?)</ds:SignatureValue>', text, re.S).group(1)
value = value.replace('\r', '&#xD;')
open('sv.c14n', 'w', newline='').write(
    '<ds:SignatureValue xmlns:ds="http://www.w3.org/2000/09/xmldsig#" Id="sv">' + value + '</ds:SignatureValue>')
PY
# The element alone, canonicalised by xmllint, gives the same text.
xmllint --c14n sv.c14n | cmp -s - sv.c14n
stamp tsa.cnf sv.c14n sv.tsr
openssl ts -verify -in sv.tsr -data sv.c14n -CAfile "$pki/chain.pem" >/dev/null 2>&1 && echo OK > sv.tsverify.txt ||
  echo FAIL > sv.tsverify.txt
# countersignature ID VALUE-ID COUNTERSIGNED-VALUE-ID [INNER]: a CounterSignature
# element over that SignatureValue, with INNER in unsigned properties of its own.
countersignature() {
  local object=""
  [ -z "${4:-}" ] || object="<ds:Object><xades:QualifyingProperties Target=\"#$1\"><xades:UnsignedProperties><xades:UnsignedSignatureProperties>$4</xades:UnsignedSignatureProperties></xades:UnsignedProperties></xades:QualifyingProperties></ds:Object>"
  printf '<xades:CounterSignature>%s</xades:CounterSignature>' "$(signature ds: "$C14N" "$RSA256" \
    "<ds:Reference Type=\"http://uri.etsi.org/01903#CountersignedSignature\" URI=\"#$3\"><ds:DigestMethod Algorithm=\"$SHA256\"/><ds:DigestValue/></ds:Reference>" |
    sed "s/ xmlns:ds=\"[^\"]*\"//; s/Id=\"sig\"/Id=\"$1\"/; s/Id=\"sv\"/Id=\"$2\"/; s|</ds:Signature>\$|$object</ds:Signature>|")"
}
# two countersignatures of the signature, the first one countersigned in turn
counter="$(countersignature cs csv sv "$(countersignature cs3 csv3 csv)")$(countersignature cs2 csv2 sv)"
stampB64=$(base64 -w0 sv.tsr)
$py - xades-full.xml "$stampB64" "$counter" <<'PY'
import sys
path, stamp, counter = sys.argv[1:4]
text = open(path).read()
unsigned = ('<xades:UnsignedProperties><xades:UnsignedSignatureProperties><xades:SignatureTimeStamp>'
            '<xades:EncapsulatedTimeStamp>' + stamp + '</xades:EncapsulatedTimeStamp></xades:SignatureTimeStamp>'
            + counter + '</xades:UnsignedSignatureProperties></xades:UnsignedProperties>')
text = text.replace('</xades:SignedProperties>', '</xades:SignedProperties>' + unsigned, 1)
open(path, 'w').write(text)
PY
for id in cs cs3 cs2; do
  xmlsec1 --sign "${IDS[@]}" --node-id "$id" --privkey-pem "$pki/signer.key,$pki/signer.pem" --output next.xml \
    xades-full.xml 2>/dev/null
  mv next.xml xades-full.xml
done

# The same with the bare token, and with a response that refuses (a query
# for a digest the authority does not take).
stamp tsa.cnf sv.c14n sv.tst -token_out
openssl ts -query -data sv.c14n -md5 -cert -out md5.tsq 2>/dev/null
openssl ts -reply -config tsa.cnf -queryfile md5.tsq -out refused.tsr 2>/dev/null
rm -f md5.tsq
$py - "$stampB64" "$(base64 -w0 sv.tst)" "$(base64 -w0 refused.tsr)" <<'PY'
import sys
stamp, token, refused = sys.argv[1:4]
text = open('xades-full.xml').read()
assert stamp in text
open('xades-token.xml', 'w').write(text.replace(stamp, token))
open('xades-refused.xml', 'w').write(text.replace(stamp, refused))
PY

# Broken copies.
sed 's|<item>uno</item>|<item>due</item>|' enveloped.xml > tampered-content.xml
sed 's|<ds:Reference URI="">|<ds:Reference Id="r1" URI="">|' enveloped.xml > tampered-signedinfo.xml
# a value made with another key beside the signer's certificate
{
  printf '<?xml version="1.0"?>\n<doc><item>chiave</item>%s</doc>\n' \
    "$(signature ds: "$C14N" "$RSA256" "$(reference ds: "" "$SHA256" "$ENV")" |
      sed "s|<ds:X509Data/>|<ds:X509Data><ds:X509Certificate>$cert</ds:X509Certificate></ds:X509Data>|")"
} > t.xml
xmlsec1 --sign "${IDS[@]}" --privkey-pem "$pki/revoked.key" --output wrong-key.xml t.xml 2>/dev/null
# A reference whose identifier attribute is spelt "ID": taken as a file name.
sed 's|<item Id="d1">|<item ID="d1">|' two.xml > id-spelt.xml
# An XPath transform whose evaluation at each node walks the whole document
# (its cost grows with the square of the document): 600, 1,500 and 3,000
# elements (about 17, 41 and 82 KB).
xpathCount='not(ancestor-or-self::dsig:Signature) and count(//node()) &gt; 0'
for n in 600 1500 3000; do
  $py - "$n" "$(signature dsig: "$C14N" "$RSA256" "<dsig:Reference URI=\"\"><dsig:Transforms><dsig:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"><dsig:XPath>$xpathCount</dsig:XPath></dsig:Transform></dsig:Transforms><dsig:DigestMethod Algorithm=\"$SHA256\"/><dsig:DigestValue/></dsig:Reference>")" > t.xml <<'PY'
import sys
n, sig = int(sys.argv[1]), sys.argv[2]
print('<?xml version="1.0"?>\n<doc>\n' + ''.join('<item n="%d">%d</item>\n' % (i, i) for i in range(n)) + sig + '</doc>')
PY
  sign t.xml "xpath-count-$n.xml"
done
# Well-formed documents past libxml2's default limits (256 levels of
# elements, 10,000,000 bytes in one value or text): nesting 300, 2048 (the
# reader's own limit) and 2049 levels in all; one attribute of 12 MiB; 10,000
# attributes on one element (the reader's limit) and 20,000: enveloped
# signatures. A text of 12 MiB in the Object of an enveloping one.
# big KIND SIZE
big() {
  $py - "$1" "$2" "$(signature ds: "$C14N" "$RSA256" "$(reference ds: "" "$SHA256" "$ENV")")" \
    "$(signature ds: "$EXC" "$RSA256" "$(reference ds: "#obj" "$SHA256" "$EXC")")" > t.xml <<'PY'
import sys
kind, n, enveloped, enveloping = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
if kind == 'text':
    obj = '<ds:Object Id="obj"><dato>' + 'a' * n + '</dato></ds:Object></ds:Signature>'
    sys.stdout.write('<?xml version="1.0"?>\n' + enveloping.replace('</ds:Signature>', obj) + '\n')
    sys.exit()
if kind == 'depth':  # n levels in all: doc, n - 2 of e, item
    body = '<e>' * (n - 2) + '<item>fondo</item>' + '</e>' * (n - 2)
elif kind == 'attribute':
    body = '<item v="' + 'a' * n + '">valore</item>'
else:
    body = '<item ' + ' '.join('a%d="v"' % i for i in range(n)) + '>attributi</item>'
sys.stdout.write('<?xml version="1.0"?>\n<doc>' + body + enveloped + '</doc>\n')
PY
  sign t.xml "big-$1-$2.xml"
}
big depth 300
big depth 2048
big depth 2049
big attribute $((12 << 20))
big text $((12 << 20))
big attributes 10000
big attributes 20000
# Not XML; no signature (longer than the head the detection reads).
pad=$(printf '%0200d' 0)
printf '<doc><a>%s</doc>\n' "$pad" > malformed.xml
printf '<?xml version="1.0"?>\n<doc>%s</doc>\n' "$pad" > unsigned.xml

for n in enveloped enveloped-rootid enveloped-xpath xpath-filter xpath-filter-dropped xpath-filter-kept enveloping detached-file detached-fileuri detached-percent detached-sibling xfilter2 rsa-sha1 rsa-sha512 \
    noprefix two xades xades-hexserial xades-untyped xades-badtime xades-othercert xades-full xades-token \
    tampered-content tampered-signedinfo wrong-key id-spelt xpath-count-600 xpath-count-1500 xpath-count-3000 \
    big-depth-300 big-depth-2048 big-depth-2049 big-attribute-12582912 big-text-12582912 big-attributes-10000 \
    big-attributes-20000; do
  verdict "$n"
done
xmllint --noent entities.xml > entities-noent.xml
verdict entities-noent
rm -f tn.xml
verdict two sig2
for id in cs cs2 cs3; do verdict xades-full "$id"; done
rm -f t.xml
touch .stamp
