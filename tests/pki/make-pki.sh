#!/usr/bin/env bash
# Makes the test PKI of the suite's tests with openssl, into the folder given:
#   root.{pem,der,key}          self-signed root CA (RSA 2048, SHA-256)
#   ca.{pem,der,key}            intermediate CA issued by the root
#   signer.{pem,der,key}        qualified-style signer (nonRepudiation, Italian name fields)
#   signer.p12                  the signer with key and chain, password "test"
#   auth.{pem,der,key}          authentication certificate (digitalSignature only)
#   revoked.{pem,der,key}       a signer revoked in ca.crl
#   tsa.{pem,der,key}           time-stamping unit (critical EKU timeStamping)
#   ocsp.{pem,der,key}          OCSP responder (EKU OCSPSigning)
#   ca.crl.{pem,der}, root.crl.{pem,der}
#   chain.pem                   ca + root
#   tsa.cnf                     [tsa] section for `openssl ts -reply`
#   data.txt                    a small document
#   signed-attached.p7m, signed-detached.p7s, signed-stream.p7m (BER),
#   signed-cades.p7m            CMS over data.txt made by openssl cms
#   index.txt                   the CA database (for `openssl ocsp -index`)
# Each run starts from an empty folder; .stamp marks completion.
set -euo pipefail
out=${1:?usage: make-pki.sh OUTDIR}
rm -rf "$out"
mkdir -p "$out"
cd "$out"

days=3650
subj_ca="/C=IT/O=Orvo Test/OU=Certification/CN=Orvo Test Root CA"
subj_int="/C=IT/O=Orvo Test/OU=Certification/CN=Orvo Test Qualified CA"

cat > ca.cnf <<'CNF'
[ req ]
distinguished_name = dn
prompt = no
utf8 = yes
string_mask = utf8only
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
crlDistributionPoints = URI:http://127.0.0.1/root.crl
[ v3_signer ]
basicConstraints = critical,CA:false
keyUsage = critical,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
certificatePolicies = 1.3.76.16.6, 1.3.6.1.4.1.99999.1.1
crlDistributionPoints = URI:http://127.0.0.1/ca.crl
authorityInfoAccess = OCSP;URI:http://127.0.0.1/ocsp, caIssuers;URI:http://127.0.0.1/ca.der
qcStatements = DER:30:14:30:08:06:06:04:00:8E:46:01:01:30:08:06:06:04:00:8E:46:01:04
[ v3_auth ]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = clientAuth,emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints = URI:http://127.0.0.1/ca.crl
[ v3_tsa ]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature,nonRepudiation
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ v3_ocsp ]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = OCSPSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ ca ]
default_ca = intca
[ intca ]
dir = .
database = index.txt
new_certs_dir = newcerts
certificate = ca.pem
private_key = ca.key
serial = serial
crlnumber = crlnumber
default_md = sha256
default_days = 3650
default_crl_days = 30
policy = anything
unique_subject = no
copy_extensions = none
[ rootca ]
dir = .
database = root-index.txt
new_certs_dir = newcerts
certificate = root.pem
private_key = root.key
serial = root-serial
crlnumber = root-crlnumber
default_md = sha256
default_days = 3650
default_crl_days = 30
policy = anything
unique_subject = no
[ anything ]
countryName = optional
organizationName = optional
organizationalUnitName = optional
commonName = supplied
givenName = optional
surname = optional
serialNumber = optional
dnQualifier = optional
emailAddress = optional
[ crl_ext ]
authorityKeyIdentifier = keyid:always
CNF

mkdir -p newcerts
: > index.txt; : > root-index.txt
echo 1000 > serial; echo 0100 > root-serial; echo 01 > crlnumber; echo 01 > root-crlnumber

key() { openssl genrsa -out "$1.key" 2048 2>/dev/null; }
der() { openssl x509 -in "$1.pem" -outform DER -out "$1.der"; }

key root
openssl req -new -x509 -config ca.cnf -extensions v3_root -key root.key -sha256 \
  -days $days -subj "$subj_ca" -set_serial 1 -out root.pem
der root

key ca
openssl req -new -config ca.cnf -key ca.key -subj "$subj_int" -out ca.csr
openssl ca -batch -config ca.cnf -name rootca -extensions v3_ca -in ca.csr -out ca.pem -notext 2>/dev/null
der ca

issue() { # name extensions subject
  key "$1"
  openssl req -new -config ca.cnf -key "$1.key" -subj "$3" -out "$1.csr"
  openssl ca -batch -config ca.cnf -extensions "$2" -in "$1.csr" -out "$1.pem" -notext -utf8 2>/dev/null
  der "$1"
}
issue signer v3_signer "/C=IT/O=Orvo Test/CN=ROSSI MARIO/SN=ROSSI/GN=MARIO/serialNumber=TINIT-RSSMRA80A01H501U/dnQualifier=20261221001"
issue auth v3_auth "/C=IT/O=Orvo Test/CN=RSSMRA80A01H501U/SN=ROSSI/GN=MARIO/serialNumber=TINIT-RSSMRA80A01H501U"
issue revoked v3_signer "/C=IT/O=Orvo Test/CN=BIANCHI LUCA/SN=BIANCHI/GN=LUCA/serialNumber=TINIT-BNCLCU75B02F205X"
issue tsa v3_tsa "/C=IT/O=Orvo Test/CN=Orvo Test TSA"
issue ocsp v3_ocsp "/C=IT/O=Orvo Test/CN=Orvo Test OCSP"

openssl ca -config ca.cnf -revoke revoked.pem -crl_reason keyCompromise 2>/dev/null
openssl ca -config ca.cnf -gencrl -crlexts crl_ext -out ca.crl.pem 2>/dev/null
openssl crl -in ca.crl.pem -outform DER -out ca.crl.der
openssl ca -config ca.cnf -name rootca -gencrl -crlexts crl_ext -out root.crl.pem 2>/dev/null
openssl crl -in root.crl.pem -outform DER -out root.crl.der

cat ca.pem root.pem > chain.pem
openssl pkcs12 -export -in signer.pem -inkey signer.key -certfile chain.pem \
  -passout pass:test -name Firma -out signer.p12

cat > tsa.cnf <<CNF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
dir = $out
serial = \$dir/tsaserial
signer_cert = \$dir/tsa.pem
signer_key = \$dir/tsa.key
certs = \$dir/chain.pem
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.2.1
other_policies = 1.3.6.1.4.1.99999.2.2
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CNF
echo 01 > tsaserial

printf 'Documento di prova per la firma digitale.\nSecond line.\n' > data.txt
openssl cms -sign -binary -nodetach -in data.txt -signer signer.pem -inkey signer.key \
  -certfile ca.pem -md sha256 -outform DER -out signed-attached.p7m
openssl cms -sign -binary -in data.txt -signer signer.pem -inkey signer.key \
  -md sha256 -outform DER -out signed-detached.p7s
openssl cms -sign -binary -nodetach -stream -in data.txt -signer signer.pem -inkey signer.key \
  -md sha256 -outform DER -out signed-stream.p7m
openssl cms -sign -binary -nodetach -cades -in data.txt -signer signer.pem -inkey signer.key \
  -md sha256 -outform DER -out signed-cades.p7m

rm -f ./*.csr
touch .stamp
