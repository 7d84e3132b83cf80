#!/usr/bin/env bash
# Signed PDF fixtures for the PDF reader and verifier tests, made by real peers
# from the shared test PKI:
#   ps2pdf output (one page with text, one with a line) and its
#   `qpdf --object-streams=generate` rewrite, signed with `pdfsig -add-signature`
#   (adbe.pkcs7.detached, SHA-256: pdfsig 22.12 refuses -digest SHA1 with
#   -add-signature) once, twice, and 32 times;
#   for each signed file, `pdfsig -nocert` and `qpdf --check` outputs beside it
#   (NAME.pdfsig.txt, NAME.qpdf.txt) as the tests' witnesses;
#   an enveloped XML signature signed by `xmlsec1 --sign`, with xmlsec1's verdict.
# Usage: make-pdfxml-fixtures.sh PKI_DIR OUT_DIR
set -euo pipefail
pki=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%%!PS\n/Helvetica findfont 20 scalefont setfont 72 720 moveto (Documento di prova) show showpage\n' >"$work/text.ps"
printf '%%!PS\n72 72 moveto 300 300 lineto stroke showpage\n' >"$work/line.ps"
ps2pdf "$work/text.ps" "$out/text.pdf"
ps2pdf "$work/line.ps" "$out/line.pdf"
qpdf --object-streams=generate "$out/line.pdf" "$out/objstm.pdf"

nss=$work/nss
mkdir -p "$nss"
certutil -N -d "sql:$nss" --empty-password
pk12util -i "$pki/signer.p12" -d "sql:$nss" -W test -K '' >/dev/null

sign() {  # input output [pdfsig options...]
  local in=$1 outFile=$2
  shift 2
  pdfsig -add-signature -nssdir "sql:$nss" -nick Firma "$@" "$in" "$outFile" 2>/dev/null
}
witness() {  # name
  pdfsig -nocert "$out/$1.pdf" >"$out/$1.pdfsig.txt" 2>/dev/null || true
  qpdf --check "$out/$1.pdf" >"$out/$1.qpdf.txt" 2>&1 || true
}

sign "$out/text.pdf" "$out/text-s1.pdf" -reason prova
sign "$out/text-s1.pdf" "$out/text-s2.pdf"

sign "$out/objstm.pdf" "$out/objstm-s1.pdf"
sign "$out/objstm-s1.pdf" "$out/objstm-s2.pdf"
cp "$out/line.pdf" "$work/many.pdf"
for i in $(seq 1 32); do
  sign "$work/many.pdf" "$work/next.pdf"
  mv "$work/next.pdf" "$work/many.pdf"
done
mv "$work/many.pdf" "$out/line-s32.pdf"
# XML: an enveloped signature (URI "") over a document with a processing
# instruction and a comment before its root, signed and checked by xmlsec1.
cat >"$work/enveloped.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<?xml-stylesheet type="text/xsl" href="view.xsl"?>
<!-- before the root -->
<doc><item>uno</item><!-- inside --><Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo><CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/><SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/><Reference URI=""><Transforms><Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/></Transforms><DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><DigestValue/></Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data/></KeyInfo></Signature></doc>
XML
xmlsec1 --sign --privkey-pem "$pki/signer.key,$pki/signer.pem" --output "$out/enveloped-pi.xml" "$work/enveloped.xml"
xmlsec1 --verify --trusted-pem "$pki/root.pem" --untrusted-pem "$pki/ca.pem" "$out/enveloped-pi.xml" \
  >"$out/enveloped-pi.xmlsec1.txt" 2>&1 || true

for n in text-s1 text-s2 objstm-s1 objstm-s2 line-s32; do witness "$n"; done
touch "$out/.stamp"
