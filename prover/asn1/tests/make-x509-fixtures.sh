#!/usr/bin/env bash
# Makes the certificates and CRLs the X.509 tests need beyond the shared test
# PKI, with openssl, into the folder given (a small CA of its own):
#   xca.{pem,der,key}        CA (nameConstraints, policyConstraints, AIA, CRLDP over HTTP and LDAP)
#   v1.{pem,der}             version 1 certificate (no version field, no extensions)
#   san.{pem,der}            subjectAltName in every form openssl writes, issuerAltName
#   ldapdp.{pem,der}         CRLDP with an LDAP URI, a directory name, reasons and a CRL issuer
#   policies.{pem,der}       certificatePolicies with CPS and user notice qualifiers, QC statements
#   big.{pem,der,key}        4096-bit key, SHA-512 signature
#   sha1.{pem,der}           SHA-1 signature
#   empty.crl.{pem,der}      v1 CRL: no entries, no extensions
#   reasons.crl.{pem,der}    v2 CRL: entries with reasons, hold instruction, invalidity date
#   ext.crl.{pem,der}        v2 CRL with AKI, CRL number and issuing distribution point
#   delta.crl.{pem,der}      v2 delta CRL (deltaCRLIndicator)
#   revoked-serials.txt      "SERIAL" of each revoked certificate, upper-case hex
#   good-serials.txt         "SERIAL" of certificates not revoked
set -euo pipefail
out=${1:?usage: make-x509-fixtures.sh OUTDIR}
rm -rf "$out"
mkdir -p "$out/newcerts"
cd "$out"
export OPENSSL_CONF=/dev/null

cat > x.cnf <<'CNF'
[ req ]
distinguished_name = dn
prompt = no
utf8 = yes
string_mask = utf8only
[ dn ]
CN = unused
[ v3_xca ]
basicConstraints = critical,CA:true,pathlen:1
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
nameConstraints = critical,permitted;DNS:.example.it,permitted;email:.example.it,excluded;IP:192.168.0.0/255.255.0.0
policyConstraints = requireExplicitPolicy:0,inhibitPolicyMapping:1
authorityInfoAccess = OCSP;URI:http://127.0.0.1/ocsp, caIssuers;URI:http://127.0.0.1/xca.der
crlDistributionPoints = URI:http://127.0.0.1/x.crl, URI:ldap://127.0.0.1/cn=X%20CA%2Co=Orvo%2Cc=IT?certificateRevocationList;binary
[ v3_san ]
basicConstraints = CA:false
keyUsage = digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth,clientAuth,codeSigning,emailProtection,timeStamping,OCSPSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid,issuer:always
subjectAltName = @alt
issuerAltName = email:ca@example.it,URI:http://ca.example.it/
[ alt ]
email.1 = mario.rossi@example.it
DNS.1 = www.example.it
DNS.2 = *.example.it
URI.1 = http://www.example.it/path?a=1&b=2
IP.1 = 192.0.2.17
IP.2 = 2001:db8::1
RID.1 = 1.2.3.4.5
dirName.1 = dir_sect
otherName.1 = 1.3.6.1.4.1.311.20.2.3;UTF8:mario@example.it
otherName.2 = 1.2.3.4.99;UTF8:altro
[ dir_sect ]
C = IT
O = Orvo Test
CN = Mario Rossi
[ v3_ldapdp ]
basicConstraints = CA:false
keyUsage = critical,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints = crldp1, crldp2
[ crldp1 ]
fullname = URI:ldap://127.0.0.1:389/cn=X%20CA%2Co=Orvo%2Cc=IT?certificateRevocationList;binary, dirName:dp_dir
reasons = keyCompromise, CACompromise, superseded
CRLissuer = dirName:issuer_dir
[ crldp2 ]
relativename = rel_dir
[ dp_dir ]
C = IT
O = Orvo
CN = CRL1
[ issuer_dir ]
C = IT
O = Orvo
CN = X CA
[ rel_dir ]
CN = Partition 7
[ v3_pol ]
basicConstraints = critical,CA:false
keyUsage = critical,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
certificatePolicies = ia5org,1.3.76.16.6,@pol1,@pol2
qcStatements = DER:30:46:30:08:06:06:04:00:8E:46:01:01:30:08:06:06:04:00:8E:46:01:04:30:0B:06:06:04:00:8E:46:01:03:02:01:14:30:15:06:06:04:00:8E:46:01:02:30:0B:13:03:45:55:52:02:01:01:02:01:04:30:0C:06:08:2B:06:01:05:05:07:0B:01:30:00
[ pol1 ]
policyIdentifier = 1.3.6.1.4.1.99999.1.1
CPS.1 = "http://www.example.it/cps.html"
userNotice.1 = @notice1
[ notice1 ]
explicitText = "Certificato qualificato di prova"
organization = "Orvo Test"
noticeNumbers = 1, 2, 3
[ pol2 ]
policyIdentifier = 1.3.6.1.4.1.99999.1.2
userNotice.1 = @notice2
[ notice2 ]
explicitText = "UTF8:Solo testo è in UTF8"
[ v3_plain ]
basicConstraints = CA:false
keyUsage = digitalSignature
[ crl_ext ]
authorityKeyIdentifier = keyid:always
issuingDistributionPoint = @idp
[ idp ]
fullname = URI:http://127.0.0.1/x.crl
onlysomereasons = keyCompromise, CACompromise
[ crl_delta ]
authorityKeyIdentifier = keyid:always
# deltaCRLIndicator (BaseCRLNumber 15): openssl has no short form for it.
2.5.29.27 = critical,DER:02:01:0F
[ ca ]
default_ca = xca
[ xca ]
dir = .
database = index.txt
new_certs_dir = newcerts
certificate = xca.pem
private_key = xca.key
serial = serial
crlnumber = crlnumber
default_md = sha256
default_days = 3650
default_crl_days = 30
policy = anything
unique_subject = no
copy_extensions = none
[ xca_nonum ]
dir = .
database = index.txt
new_certs_dir = newcerts
certificate = xca.pem
private_key = xca.key
serial = serial
default_md = sha256
default_crl_days = 30
policy = anything
[ anything ]
countryName = optional
organizationName = optional
commonName = supplied
CNF

: > index.txt
echo 2000 > serial
echo 10 > crlnumber
der() { openssl x509 -in "$1.pem" -outform DER -out "$1.der"; }
key() { openssl genrsa -out "$1.key" "${2:-2048}" 2>/dev/null; }

key xca
openssl req -new -x509 -config x.cnf -extensions v3_xca -key xca.key -sha256 -days 3650 \
  -subj "/C=IT/O=Orvo/CN=X CA" -set_serial 0x7FAB01 -out xca.pem
der xca

issue() { # name extensions subject [bits] [md]
  key "$1" "${4:-2048}"
  openssl req -new -config x.cnf -key "$1.key" -subj "$3" -out "$1.csr"
  openssl ca -batch -config x.cnf -extensions "$2" -md "${5:-sha256}" -in "$1.csr" -out "$1.pem" \
    -notext -utf8 2>/dev/null
  der "$1"
}
issue san v3_san "/C=IT/O=Orvo/CN=www.example.it"
issue ldapdp v3_ldapdp "/C=IT/O=Orvo/CN=LDAP DP"
issue policies v3_pol "/C=IT/O=Orvo/CN=ROSSI MARIO"
issue big v3_plain "/C=IT/O=Orvo/CN=Big Key" 4096 sha512
issue sha1 v3_plain "/C=IT/O=Orvo/CN=Old SHA1" 2048 sha1
issue r1 v3_plain "/C=IT/O=Orvo/CN=Revoked One"
issue r2 v3_plain "/C=IT/O=Orvo/CN=Revoked Two"
issue r3 v3_plain "/C=IT/O=Orvo/CN=Revoked Three"
issue r4 v3_plain "/C=IT/O=Orvo/CN=On Hold"

# Version 1: no extensions file, so no version field.
key v1
openssl req -new -config x.cnf -key v1.key -subj "/C=IT/O=Orvo/CN=Version One" -out v1.csr
openssl x509 -req -in v1.csr -CA xca.pem -CAkey xca.key -set_serial 0x00E1 -days 365 -sha256 -out v1.pem 2>/dev/null
der v1

# The empty CRL: nothing revoked yet, no CRL number and no CRL extensions, so
# a v1 CRL whose TBS ends after nextUpdate.
openssl ca -config x.cnf -name xca_nonum -gencrl -out empty.crl.pem 2>/dev/null
openssl crl -in empty.crl.pem -outform DER -out empty.crl.der

openssl ca -config x.cnf -revoke r1.pem -crl_reason keyCompromise 2>/dev/null
openssl ca -config x.cnf -revoke r2.pem -crl_reason superseded 2>/dev/null
openssl ca -config x.cnf -revoke r3.pem -crl_compromise 20250101120000Z 2>/dev/null
openssl ca -config x.cnf -revoke r4.pem -crl_hold holdInstructionCallIssuer 2>/dev/null
openssl ca -config x.cnf -gencrl -crlexts crl_ext -out reasons.crl.pem 2>/dev/null
openssl crl -in reasons.crl.pem -outform DER -out reasons.crl.der
cp reasons.crl.pem ext.crl.pem
cp reasons.crl.der ext.crl.der
openssl ca -config x.cnf -gencrl -crlexts crl_delta -out delta.crl.pem 2>/dev/null
openssl crl -in delta.crl.pem -outform DER -out delta.crl.der

for c in r1 r2 r3 r4; do openssl x509 -in $c.pem -noout -serial | cut -d= -f2; done > revoked-serials.txt
for c in san ldapdp policies big sha1 v1; do openssl x509 -in $c.pem -noout -serial | cut -d= -f2; done > good-serials.txt
rm -f ./*.csr
touch .stamp
