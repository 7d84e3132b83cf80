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
#   trust/                      certificates of the path and revocation tests, with
#                               databases of their own (the files above stay as they
#                               are); CRL distribution points name
#                               http://127.0.0.1/file/NAME, served through a proxy:
#     signer-ok, signer-expired, signer-notyet (openssl ca -startdate/-enddate),
#     signer-hold (certificateHold), signer-revoked (keyCompromise) under ca.pem;
#     ca-revoked (revoked by the root), ca-expired, ca-nokcs (no keyCertSign),
#     ca-false (cA false), ca-sub (a CA under ca.pem, whose pathlen is 0), each
#     with a signer under it (signer-<ca>); root2 (a second root) with ca2 and
#     signer-root2; tsa-noeku (no timeStamping); ocsp-expired, ocsp-noeku,
#     ocsp-other (issued by root2); ca.crl, root.crl, root2.crl, ca2.crl (DER);
#     index.txt (ca.pem's database here, for `openssl ocsp -index`)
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

# ---- the trust-store test PKI, beside the files above ----
mkdir -p trust/newcerts
cp ca.der trust/ca.der
: > trust/index.txt; : > trust/root-index.txt; : > trust/root2-index.txt; : > trust/ca2-index.txt
echo 2000 > trust/serial; echo 0200 > trust/root-serial; echo 0300 > trust/root2-serial; echo 3000 > trust/ca2-serial
for n in crlnumber root-crlnumber root2-crlnumber ca2-crlnumber; do echo 01 > trust/$n; done
cat > trust/trust.cnf <<'CNF'
[ ca ]
default_ca = t_ca
[ t_common ]
new_certs_dir = trust/newcerts
default_md = sha256
default_days = 3650
default_crl_days = 30
policy = t_anything
unique_subject = no
[ t_anything ]
countryName = optional
organizationName = optional
organizationalUnitName = optional
commonName = supplied
[ t_ca ]
database = trust/index.txt
new_certs_dir = trust/newcerts
certificate = ca.pem
private_key = ca.key
serial = trust/serial
crlnumber = trust/crlnumber
default_md = sha256
default_days = 3650
default_crl_days = 30
policy = t_anything
unique_subject = no
[ t_root ]
database = trust/root-index.txt
new_certs_dir = trust/newcerts
certificate = root.pem
private_key = root.key
serial = trust/root-serial
crlnumber = trust/root-crlnumber
default_md = sha256
default_days = 3650
default_crl_days = 30
policy = t_anything
unique_subject = no
[ t_root2 ]
database = trust/root2-index.txt
new_certs_dir = trust/newcerts
certificate = trust/root2.pem
private_key = trust/root2.key
serial = trust/root2-serial
crlnumber = trust/root2-crlnumber
default_md = sha256
default_days = 3650
default_crl_days = 30
policy = t_anything
unique_subject = no
[ t_ca2 ]
database = trust/ca2-index.txt
new_certs_dir = trust/newcerts
certificate = trust/ca2.pem
private_key = trust/ca2.key
serial = trust/ca2-serial
crlnumber = trust/ca2-crlnumber
default_md = sha256
default_days = 3650
default_crl_days = 30
policy = t_anything
unique_subject = no
[ t_root_v3 ]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ t_ca_v3 ]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints = URI:http://127.0.0.1/file/root.crl
[ t_ca2_v3 ]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints = URI:http://127.0.0.1/file/root2.crl
[ t_sub_v3 ]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints = URI:http://127.0.0.1/file/ca.crl
[ t_nokcs_v3 ]
basicConstraints = critical,CA:true
keyUsage = critical,cRLSign,digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints = URI:http://127.0.0.1/file/root.crl
[ t_cafalse_v3 ]
basicConstraints = critical,CA:false
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints = URI:http://127.0.0.1/file/root.crl
[ t_signer_v3 ]
basicConstraints = critical,CA:false
keyUsage = critical,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints = URI:http://127.0.0.1/file/ca.crl
[ t_signer_nocdp_v3 ]
basicConstraints = critical,CA:false
keyUsage = critical,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ t_signer2_v3 ]
basicConstraints = critical,CA:false
keyUsage = critical,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints = URI:http://127.0.0.1/file/ca2.crl
[ t_tsa_noeku_v3 ]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature,nonRepudiation
extendedKeyUsage = emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints = URI:http://127.0.0.1/file/ca.crl
[ t_ocsp_v3 ]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = OCSPSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ t_ocsp_noeku_v3 ]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ t_crl_ext ]
authorityKeyIdentifier = keyid:always
CNF
tcnf=trust/trust.cnf
tkey() { openssl genrsa -out "trust/$1.key" 2048 2>/dev/null; }
tissue() { # name ca-section extensions subject [openssl ca options...]
  local name=$1 sect=$2 ext=$3 subj=$4; shift 4
  tkey "$name"
  openssl req -new -config ca.cnf -key "trust/$name.key" -subj "$subj" -out "trust/$name.csr"
  openssl ca -batch -config $tcnf -name "$sect" -extensions "$ext" -in "trust/$name.csr" \
    -out "trust/$name.pem" -notext "$@" 2>/dev/null
  openssl x509 -in "trust/$name.pem" -outform DER -out "trust/$name.der"
  rm -f "trust/$name.csr"
}
tsubj() { echo "/C=IT/O=Orvo Test/CN=$1"; }
tkey root2
openssl req -new -x509 -config $tcnf -extensions t_root_v3 -key trust/root2.key -sha256 -days $days \
  -subj "/C=IT/O=Orvo Test/OU=Certification/CN=Orvo Test Second Root" -set_serial 2 -out trust/root2.pem
openssl x509 -in trust/root2.pem -outform DER -out trust/root2.der
tissue ca2 t_root2 t_ca2_v3 "$(tsubj 'Orvo Test Second CA')"
tissue ca-revoked t_root t_ca_v3 "$(tsubj 'Orvo Test Revoked CA')"
tissue ca-expired t_root t_ca_v3 "$(tsubj 'Orvo Test Expired CA')" -startdate 20200101000000Z -enddate 20210101000000Z
tissue ca-nokcs t_root t_nokcs_v3 "$(tsubj 'Orvo Test No Cert Sign CA')"
tissue ca-false t_root t_cafalse_v3 "$(tsubj 'Orvo Test Not A CA')"
tissue ca-sub t_ca t_sub_v3 "$(tsubj 'Orvo Test Sub CA')"
tissue signer-ok t_ca t_signer_v3 "$(tsubj 'VERDI ANNA')"
tissue signer-expired t_ca t_signer_v3 "$(tsubj 'SCADUTO PIERO')" -startdate 20200101000000Z -enddate 20210101000000Z
tissue signer-notyet t_ca t_signer_v3 "$(tsubj 'FUTURO LIA')" -startdate 20400101000000Z -enddate 20410101000000Z
tissue signer-hold t_ca t_signer_v3 "$(tsubj 'SOSPESO GINO')"
tissue signer-revoked t_ca t_signer_v3 "$(tsubj 'REVOCATO UGO')"
tissue tsa-noeku t_ca t_tsa_noeku_v3 "$(tsubj 'Orvo Test TSA Without Purpose')"
tissue ocsp-expired t_ca t_ocsp_v3 "$(tsubj 'Orvo Test OCSP Expired')" -startdate 20200101000000Z -enddate 20210101000000Z
tissue ocsp-noeku t_ca t_ocsp_noeku_v3 "$(tsubj 'Orvo Test OCSP Without Purpose')"
tissue ocsp-other t_root2 t_ocsp_v3 "$(tsubj 'Orvo Test OCSP Other Root')"
tissue signer-root2 t_ca2 t_signer2_v3 "$(tsubj 'SECONDO ELIO')"
# signers under the special CAs, signed with those CAs' keys
for c in ca-revoked ca-expired ca-nokcs ca-false ca-sub; do
  tkey "signer-$c"
  openssl req -new -config ca.cnf -key "trust/signer-$c.key" -subj "$(tsubj "FIRMA $c")" -out "trust/signer-$c.csr"
  openssl x509 -req -in "trust/signer-$c.csr" -CA "trust/$c.pem" -CAkey "trust/$c.key" -sha256 -days 3650 \
    -set_serial 0x$(openssl rand -hex 8) -extfile $tcnf -extensions t_signer_nocdp_v3 -out "trust/signer-$c.pem" 2>/dev/null
  openssl x509 -in "trust/signer-$c.pem" -outform DER -out "trust/signer-$c.der"
  rm -f "trust/signer-$c.csr"
done
openssl ca -config $tcnf -name t_ca -revoke trust/signer-hold.pem -crl_reason certificateHold 2>/dev/null
openssl ca -config $tcnf -name t_ca -revoke trust/signer-revoked.pem -crl_reason keyCompromise 2>/dev/null
openssl ca -config $tcnf -name t_root -revoke trust/ca-revoked.pem -crl_reason cACompromise 2>/dev/null
gencrl() { # section out
  openssl ca -config $tcnf -name "$1" -gencrl -crlexts t_crl_ext -out "trust/$2.pem" 2>/dev/null
  openssl crl -in "trust/$2.pem" -outform DER -out "trust/$2"
}
gencrl t_ca ca.crl; gencrl t_root root.crl; gencrl t_root2 root2.crl; gencrl t_ca2 ca2.crl
# empty CRLs of the revoked and the expired CA, for `openssl verify -crl_check_all`
for c in ca-revoked ca-expired; do
  : > "trust/$c-index.txt"; echo 01 > "trust/$c-crlnumber"
  printf '[ ca ]\ndefault_ca = x\n[ x ]\ndatabase = trust/%s-index.txt\ncrlnumber = trust/%s-crlnumber\ncertificate = trust/%s.pem\nprivate_key = trust/%s.key\ndefault_md = sha256\ndefault_crl_days = 30\n' \
    "$c" "$c" "$c" "$c" > "trust/$c-crl.cnf"
  openssl ca -config "trust/$c-crl.cnf" -gencrl -out "trust/$c.crl.pem" 2>/dev/null
done
touch .stamp
