#!/usr/bin/env bash
# A private slapd for the LDAP tests, in a scratch folder, on 127.0.0.1 only.
#   slapd-peer.sh start DIR PKI   makes DIR/slapd.conf and the directory data
#                                 (suffix c=IT, the test PKI's CA entries with
#                                 their certificates and CRLs, a CA whose CRL is
#                                 larger than 4096 bytes, and a few entries for
#                                 filter tests and a referral), starts slapd and
#                                 prints "PORT PID"
#   slapd-peer.sh stop DIR        stops the slapd started in DIR and waits for it
# Debian's own /etc/ldap configuration is never read.
set -euo pipefail

cmd=${1:?usage: slapd-peer.sh start DIR PKI | stop DIR}
dir=${2:?missing DIR}

stop() {
  if [ -f "$dir/slapd.pid" ]; then
    pid=$(cat "$dir/slapd.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$dir/slapd.pid"
  fi
}

if [ "$cmd" = stop ]; then
  stop
  exit 0
fi
[ "$cmd" = start ] || { echo "unknown command $cmd" >&2; exit 2; }
pki=${3:?missing PKI folder}

mkdir -p "$dir/db" "$dir/big"
dir=$(cd "$dir" && pwd)

# A CRL of a few hundred revoked serials, well over 4096 bytes, issued by the
# test PKI's intermediate CA (slapd checks the syntax of CRL values).
big="$dir/big"
: > "$big/index.txt"
for i in $(seq 4096 4495); do
  printf 'R\t351231235959Z\t240101000000Z\t%X\tunknown\t/CN=Revoked %d\n' "$i" "$i" >> "$big/index.txt"
done
cat > "$big/ca.cnf" <<CNF
[ ca ]
default_ca = big
[ big ]
database = $big/index.txt
crlnumber = $big/crlnumber
certificate = $pki/ca.pem
private_key = $pki/ca.key
default_md = sha256
default_crl_days = 30
CNF
echo 01 > "$big/crlnumber"
openssl ca -config "$big/ca.cnf" -gencrl -out "$big/big.crl.pem" 2>"$big/openssl.log"
openssl crl -in "$big/big.crl.pem" -outform DER -out "$dir/big.crl.der"
cp "$pki/ca.crl.der" "$dir/ca.crl.der"
cp "$pki/ca.der" "$dir/ca.der"
cp "$pki/root.crl.der" "$dir/root.crl.der"
cp "$pki/root.der" "$dir/root.der"

cat > "$dir/slapd.conf" <<CONF
include /etc/ldap/schema/core.schema
pidfile $dir/slapd.pid
argsfile $dir/slapd.args
modulepath /usr/lib/ldap
moduleload back_mdb
access to * by * read
database mdb
maxsize 16777216
suffix "c=IT"
rootdn "cn=admin,c=IT"
rootpw secret
directory $dir/db
CONF

cat > "$dir/data.ldif" <<LDIF
dn: c=IT
objectClass: country
c: IT

dn: cn=Orvo Test Qualified CA,c=IT
objectClass: cRLDistributionPoint
objectClass: pkiCA
cn: Orvo Test Qualified CA
certificateRevocationList;binary:< file://$dir/ca.crl.der
cACertificate;binary:< file://$dir/ca.der

dn: cn=Orvo Test Root CA,c=IT
objectClass: cRLDistributionPoint
objectClass: pkiCA
cn: Orvo Test Root CA
certificateRevocationList;binary:< file://$dir/root.crl.der
cACertificate;binary:< file://$dir/root.der

dn: cn=Big CRL CA,c=IT
objectClass: cRLDistributionPoint
cn: Big CRL CA
certificateRevocationList;binary:< file://$dir/big.crl.der

dn: cn=Mario Rossi,c=IT
objectClass: person
cn: Mario Rossi
sn: Rossi
description: firma qualificata

dn: cn=Maria Bianchi,c=IT
objectClass: person
cn: Maria Bianchi
sn: Bianchi
description: autenticazione

dn: cn=Marco Verdi,c=IT
objectClass: person
cn: Marco Verdi
sn: Verdi

dn: cn=Altrove,c=IT
objectClass: referral
objectClass: extensibleObject
cn: Altrove
ref: ldap://127.0.0.1:1/cn=Altrove,c=IT

dn: cn=Ufficio Firma,c=IT
objectClass: organizationalRole
cn: Ufficio Firma
description: firma remota
ou: Servizi
LDIF

slapadd -f "$dir/slapd.conf" -l "$dir/data.ldif" >"$dir/slapadd.log" 2>&1 || { cat "$dir/slapadd.log" >&2; exit 1; }

# A free loopback port: the kernel picks one, slapd then binds it; a port taken
# in between makes slapd fail to start, and another one is tried.
for attempt in 1 2 3 4 5; do
  port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
  rm -f "$dir/slapd.pid"
  slapd -f "$dir/slapd.conf" -h "ldap://127.0.0.1:$port/" -d 0 >"$dir/slapd.log" 2>&1 </dev/null &
  pid=$!
  for _ in $(seq 1 100); do
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    if ldapsearch -x -LLL -H "ldap://127.0.0.1:$port" -b c=IT -s base dn >/dev/null 2>&1; then
      echo "$pid" > "$dir/slapd.pid"
      echo "$port $pid"
      exit 0
    fi
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
echo "slapd did not start; see $dir/slapd.log" >&2
exit 1
