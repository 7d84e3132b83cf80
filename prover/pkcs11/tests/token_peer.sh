#!/bin/bash
# Peer checks of the software token: OpenSC's pkcs11-tool and p11-kit drive the
# built library as a PKCS#11 module; openssl checks its results.
# Usage: token_peer.sh CASE LIBRARY INIT-TOOL ACTOR
# Each case runs in a fresh scratch folder. When the library was built with the
# sanitizers, the outside programs get their runtimes preloaded.
set -u
case_name=$1
module=$2
init_tool=$3
actor=${4:-}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/token-peer.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

preload=
if [ "${TOKEN_SANITIZED:-0}" = 1 ]; then
  preload="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
fi
# Outside programs leak by design at exit; our own library is checked by the unit tests.
export ASAN_OPTIONS=detect_leaks=0

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Runs pkcs11-tool on the module; output in $out, exit status returned.
p11() {
  out=$(LD_PRELOAD="$preload" pkcs11-tool --module "$module" "$@" 2>&1)
  local rc=$?
  echo "pkcs11-tool $*" >&2
  echo "$out" >&2
  return $rc
}
expect_in() {
  grep -qF -- "$1" <<<"$out" || fail "expected \"$1\" in the output of: $2"
}
ossl() { LD_PRELOAD= openssl "$@"; }
command -v pkcs11-tool >/dev/null || fail "pkcs11-tool (opensc) is missing"
[ "$case_name" != p11kit ] || command -v p11-kit >/dev/null || fail "p11-kit is missing"

# A disk token in slot 1 with SO PIN 87654321 and user PIN 12345678, initialised
# again by pkcs11-tool itself (with the same SO PIN) over a first file made
# through our function list.
disk_token() {
  export PKCS11SLOT=$scratch/V
  LD_PRELOAD="$preload" "$init_tool" 1 87654321 first >&2 || fail "first token file"
  p11 --slot 1 --init-token --so-pin 87654321 --label "Disco" || fail "--init-token"
  expect_in "Token successfully initialized" "--init-token"
  p11 --slot 1 --login --login-type so --so-pin 87654321 --init-pin --pin 12345678 || fail "--init-pin"
}

# An RSA key pair and certificate made by openssl, written to the disk token.
write_key() {
  ossl genrsa -out k.pem 2048 2>/dev/null || fail genrsa
  ossl rsa -in k.pem -outform DER -out k.der 2>/dev/null
  ossl rsa -in k.pem -pubout -out pub.pem 2>/dev/null
  ossl rsa -in k.pem -pubout -outform DER -out pub.der 2>/dev/null
  ossl req -new -x509 -key k.pem -subj "/CN=Token Peer" -days 30 -outform DER -out cert.der 2>/dev/null
  p11 --slot 1 --login --pin 12345678 --write-object k.der --type privkey --id 01 --label Firma \
    --usage-sign --usage-decrypt || fail "write privkey"
  p11 --slot 1 --login --pin 12345678 --write-object pub.der --type pubkey --id 01 --label Firma \
    --usage-sign --usage-decrypt || fail "write pubkey"
  p11 --slot 1 --login --pin 12345678 --write-object cert.der --type cert --id 01 --label Firma || fail "write cert"
}

# Three wrong user PINs lock the PIN.
lock_pin() {
  for i in 1 2 3; do
    if p11 --slot 1 --login --pin 99999999 -O; then fail "wrong PIN accepted"; fi
    expect_in "CKR_PIN_INCORRECT" "wrong PIN $i"
  done
  if p11 --slot 1 --login --pin 12345678 -O; then fail "the right PIN works after three failures"; fi
  expect_in "CKR_PIN_LOCKED" "the right PIN after three failures"
}

case "$case_name" in
  info)
    p11 -I || fail "-I"
    expect_in "Quintaro S.p.A." "-I"
    expect_in "PKCS #11 PKCS11CryptoKi" "-I"
    expect_in "Cryptoki version 2.0" "-I"
    p11 -L || fail "-L"
    expect_in "Slot 0 (0x0): Crypto Software Module" "-L"
    expect_in "Not Persistent Token" "-L"
    expect_in "Virtual Token" "-L"
    expect_in "rng, token initialized" "-L"
    p11 -T || fail "-T"
    expect_in "serial num         : 0000000000000000" "-T"
    p11 -M || fail "-M"
    for m in MD5 SHA-1 SHA256 SHA512 DES3-CBC RSA-PKCS RSA-X-509 SHA256-RSA-PKCS SHA1-RSA-PKCS RIPEMD160; do
      expect_in "  $m," "-M ($m)"
    done
    [ "$(grep -c '^  ' <<<"$out")" -ge 40 ] || fail "-M lists fewer than 40 mechanisms"
    # Wrapping is offered where C_WrapKey serves it: not with the ECB modes of
    # triple DES and RC2.
    for line in "DES3-ECB, keySize={16,24}, encrypt, decrypt" "RC2-ECB, keySize={1,128}, encrypt, decrypt" \
      "DES3-CBC, keySize={16,24}, encrypt, decrypt, wrap, unwrap"; do
      grep -qxF -- "  $line" <<<"$out" || fail "-M: no line \"$line\""
    done
    ;;
  pins)
    disk_token
    p11 -L || fail "-L"
    expect_in "token label        : Disco" "-L after --init-token"
    expect_in "Disk Token" "-L"
    expect_in "login required, rng, token initialized, PIN initialized" "-L"
    p11 --slot 1 --login --pin 12345678 --change-pin --new-pin 11223344 || fail "--change-pin"
    p11 --slot 1 --login --pin 11223344 -O || fail "--login with the new PIN"
    if p11 --slot 1 --login --pin 12345678 -O; then fail "the old PIN still logs in"; fi
    expect_in "CKR_PIN_INCORRECT" "old PIN"
    ;;
  objects)
    disk_token
    write_key
    # A new process sees them.
    p11 --slot 1 --login --pin 12345678 -O || fail "-O"
    expect_in "Private Key Object; RSA" "-O"
    expect_in "Public Key Object; RSA 2048 bits" "-O"
    expect_in "Certificate Object; type = X.509 cert" "-O"
    expect_in "subject:    DN: CN=Token Peer" "-O"
    # Without login the private key stays hidden, the certificate is readable.
    p11 --slot 1 -O || fail "-O without login"
    grep -q "Private Key Object" <<<"$out" && fail "private key listed without login"
    p11 --slot 1 --read-object --type cert --id 01 -o read.der || fail "--read-object"
    cmp -s read.der cert.der || fail "the certificate read back differs"
    p11 --slot 1 --login --pin 12345678 --read-object --type privkey --id 01 -o priv.der
    [ -s priv.der ] && fail "the sensitive private key was read out"
    p11 --slot 1 --login --pin 12345678 --delete-object --type cert --id 01 || fail "--delete-object"
    p11 --slot 1 -O || fail "-O after delete"
    grep -q "Certificate Object" <<<"$out" && fail "deleted certificate still listed"
    ;;
  crypto)
    disk_token
    write_key
    echo "data to be signed by the token" > data.txt
    p11 --slot 1 --login --pin 12345678 --sign -m SHA256-RSA-PKCS --id 01 -i data.txt -o sig.bin || fail "--sign"
    ossl dgst -sha256 -verify pub.pem -signature sig.bin data.txt >&2 || fail "openssl rejects SHA256-RSA-PKCS"
    ossl dgst -sha256 -binary data.txt > hash.bin
    { printf '\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20'; cat hash.bin; } > di.bin
    p11 --slot 1 --login --pin 12345678 --sign -m RSA-PKCS --id 01 -i di.bin -o sig2.bin || fail "--sign RSA-PKCS"
    ossl pkeyutl -verify -pubin -inkey pub.pem -in di.bin -sigfile sig2.bin >&2 || fail "openssl rejects RSA-PKCS"
    cmp -s sig.bin sig2.bin || fail "RSA-PKCS over the DigestInfo differs from SHA256-RSA-PKCS"
    ossl dgst -sha256 -sign k.pem -out osig.bin data.txt
    p11 --slot 1 --login --pin 12345678 --verify -m SHA256-RSA-PKCS --id 01 -i data.txt --signature-file osig.bin ||
      fail "--verify of openssl's signature"
    expect_in "Signature is valid" "--verify"
    # pkcs11-tool ends with status 0 either way; its verdict is in its output.
    head -c 20 /dev/zero >> data.txt
    p11 --slot 1 --login --pin 12345678 --verify -m SHA256-RSA-PKCS --id 01 -i data.txt --signature-file osig.bin
    expect_in "Invalid signature" "--verify of changed data"
    for alg in SHA-1:sha1 SHA256:sha256 SHA384:sha384 SHA512:sha512 MD5:md5; do
      p11 --hash -m "${alg%%:*}" -i data.txt -o h.bin || fail "--hash ${alg%%:*}"
      ossl dgst "-${alg##*:}" -binary data.txt | cmp -s - h.bin || fail "--hash ${alg%%:*} differs from openssl"
    done
    echo "a secret message" > msg.txt
    ossl pkeyutl -encrypt -pubin -inkey pub.pem -in msg.txt -out enc.bin
    p11 --slot 1 --login --pin 12345678 --decrypt -m RSA-PKCS --id 01 -i enc.bin -o dec.bin || fail "--decrypt"
    cmp -s dec.bin msg.txt || fail "--decrypt of openssl's encryption differs"
    ;;
  initsopin)
    # An initialised token is initialised again only with its SO PIN; a wrong
    # one changes nothing but the SO failure counter.
    disk_token
    write_key
    if p11 --slot 1 --init-token --so-pin 11223344 --label "Rubato"; then fail "--init-token with a wrong SO PIN"; fi
    expect_in "CKR_PIN_INCORRECT" "--init-token with a wrong SO PIN"
    p11 --slot 1 -T || fail "-T"
    expect_in "token label        : Disco" "-T after a refused --init-token"
    expect_in "SO PIN count low" "-T after a refused --init-token"
    p11 --slot 1 --login --pin 12345678 -O || fail "the user PIN no longer logs in"
    expect_in "Private Key Object; RSA" "-O after a refused --init-token"
    p11 --slot 1 --login --login-type so --so-pin 11223344 --init-pin --pin 12345678 &&
      fail "the wrong SO PIN logs in"
    p11 --slot 1 --login --login-type so --so-pin 87654321 --init-pin --pin 12345678 ||
      fail "the SO PIN no longer logs in"
    # The right SO PIN initialises it again.
    p11 --slot 1 --init-token --so-pin 87654321 --label "Rubato" || fail "--init-token with the SO PIN"
    p11 --slot 1 -T || fail "-T"
    expect_in "token label        : Rubato" "-T after --init-token"
    ;;
  lock)
    disk_token
    lock_pin
    p11 --slot 1 -T
    expect_in "user PIN locked" "-T after three failures"
    ;;
  unblock)
    # Locked by three wrong PINs, unblocked by the SO: the new PIN signs with
    # the key written before, and openssl verifies with the certificate.
    disk_token
    write_key
    lock_pin
    p11 --slot 1 --login --login-type so --so-pin 87654321 --init-pin --pin 11223344 || fail "--init-pin"
    expect_in "User PIN successfully initialized" "--init-pin"
    p11 --slot 1 -T || fail "-T"
    for f in "user PIN locked" "user PIN count low" "final user PIN"; do
      grep -qF "$f" <<<"$out" && fail "-T after the unblock still shows \"$f\""
    done
    if p11 --slot 1 --login --pin 12345678 -O; then fail "the old PIN logs in"; fi
    echo "signed after the unblock" > data.txt
    p11 --slot 1 --login --pin 11223344 --sign -m SHA256-RSA-PKCS --id 01 -i data.txt -o sig.bin ||
      fail "--sign with the new PIN"
    ossl x509 -inform DER -in cert.der -pubkey -noout > cert-pub.pem
    ossl dgst -sha256 -verify cert-pub.pem -signature sig.bin data.txt >&2 || fail "openssl rejects the signature"
    ;;
  unblockold)
    # A token file as written before the SO had a copy of the master key (the
    # bytes after the directory digest zero): the unblock sets the PIN, removes
    # the private key it cannot keep and says so with its own code; the
    # certificate and public key stay. The next unblock keeps a new key.
    disk_token
    write_key
    dd if=/dev/zero of="$scratch/V01" bs=1 seek=1808 count=56 conv=notrunc 2>/dev/null || fail dd
    lock_pin
    if p11 --slot 1 --login --login-type so --so-pin 87654321 --init-pin --pin 11223344; then
      fail "--init-pin reports no loss"
    fi
    expect_in "0x80004b01" "--init-pin on a file without the copy"
    p11 --slot 1 --login --pin 11223344 -O || fail "the new PIN does not log in"
    grep -q "Private Key Object" <<<"$out" && fail "the private key that cannot be opened is still listed"
    expect_in "Certificate Object; type = X.509 cert" "-O after the unblock"
    expect_in "Public Key Object; RSA 2048 bits" "-O after the unblock"
    p11 --slot 1 --login --pin 11223344 --write-object k.der --type privkey --id 02 --label Nuova --usage-sign ||
      fail "write a new key"
    p11 --slot 1 --login --login-type so --so-pin 87654321 --init-pin --pin 55667788 || fail "the second --init-pin"
    echo "signed after the second unblock" > data.txt
    p11 --slot 1 --login --pin 55667788 --sign -m SHA256-RSA-PKCS --id 02 -i data.txt -o sig.bin || fail "--sign"
    ossl dgst -sha256 -verify pub.pem -signature sig.bin data.txt >&2 || fail "openssl rejects the signature"
    ;;
  keys)
    disk_token
    # An RSA key pair made on the token signs; openssl verifies with the exported public key.
    p11 --slot 1 --login --pin 12345678 --keypairgen --key-type rsa:2048 --id 02 --label Gen --usage-sign ||
      fail "--keypairgen"
    expect_in "Public Key Object; RSA 2048 bits" "--keypairgen"
    expect_in "local" "--keypairgen"
    # The generated public key is public: listed without a login.
    p11 --slot 1 -O || fail "-O without login"
    expect_in "Public Key Object; RSA 2048 bits" "-O without login after --keypairgen"
    expect_in "label:      Gen" "-O without login after --keypairgen"
    grep -q "Private Key Object" <<<"$out" && fail "the generated private key is listed without login"
    echo "data signed with a key made by the token" > data.txt
    p11 --slot 1 --login --pin 12345678 --read-object --type pubkey --id 02 -o gen.der || fail "--read-object pubkey"
    ossl pkey -pubin -inform DER -in gen.der -out gen.pem >&2 || fail "openssl does not read the public key"
    ossl rsa -pubin -in gen.pem -text -noout | grep -q "Public-Key: (2048 bit)" || fail "not a 2048-bit key"
    p11 --slot 1 --login --pin 12345678 --sign -m SHA256-RSA-PKCS --id 02 -i data.txt -o sig.bin || fail "--sign"
    ossl dgst -sha256 -verify gen.pem -signature sig.bin data.txt >&2 || fail "openssl rejects the signature"
    # A second key pair wraps a triple-DES key made on the token; the wrapped key
    # unwraps to the same value.
    p11 --slot 1 --login --pin 12345678 --keygen --key-type DES3:24 --id 03 --label Cifra --extractable ||
      fail "--keygen DES3"
    expect_in "Secret Key Object; DES3" "--keygen"
    value=$(sed -n 's/^ *VALUE: *//p' <<<"$out")
    [ ${#value} = 48 ] || fail "no 24-byte DES3 value in the --keygen output"
    p11 --slot 1 --login --pin 12345678 --keypairgen --key-type rsa:1024 --id 05 --label Busta --usage-wrap ||
      fail "--keypairgen for wrapping"
    p11 --slot 1 --login --pin 12345678 --wrap -m RSA-PKCS --id 05 --application-id 03 -o wrapped.bin || fail "--wrap"
    [ "$(stat -c %s wrapped.bin)" = 128 ] || fail "the wrapped key is not 128 bytes"
    p11 --slot 1 --login --pin 12345678 --unwrap -m RSA-PKCS --id 05 -i wrapped.bin --key-type GENERIC:24 \
      --application-id 06 --application-label Ritorno --extractable || fail "--unwrap"
    expect_in "VALUE:      $value" "--unwrap gives the wrapped value"
    # All of it is on the disk token for the next process.
    p11 --slot 1 --login --pin 12345678 -O || fail "-O"
    expect_in "label:      Cifra" "-O"
    expect_in "label:      Ritorno" "-O"
    [ "$(grep -c 'Private Key Object; RSA' <<<"$out")" = 2 ] || fail "two generated private keys expected"
    ;;
  beside)
    # A program that keeps the token open (token_actor, a process of our own
    # library, looked at the token before) while pkcs11-tool changes the SO
    # PIN: its user login leaves the new SO PIN in place, and after three
    # wrong PINs the unblock with the new SO PIN keeps the key.
    disk_token
    write_key
    [ -x "$actor" ] || fail "no token_actor program given"
    mkfifo to-actor
    "$actor" <to-actor >from-actor 2>actor.err &
    actor_pid=$!
    exec 3>to-actor
    trap 'exec 3>&-; kill $actor_pid 2>/dev/null; wait $actor_pid 2>/dev/null; rm -rf "$scratch"' EXIT
    # Sends a command to the actor and waits for its answer (line N of its output).
    answered=0
    ask() {
      echo "$1" >&3
      answered=$((answered + 1))
      for _ in $(seq 1 600); do
        [ "$(wc -l <from-actor)" -ge $answered ] && break
        sleep 0.1
      done
      reply=$(sed -n "${answered}p" from-actor)
      echo "token_actor $1: $reply" >&2
    }
    ask open
    [ "$reply" = 0x0 ] || fail "token_actor open: $reply"
    ask info
    p11 --slot 1 --login --login-type so --so-pin 87654321 --change-pin --new-pin 88888888 || fail "SO --change-pin"
    expect_in "PIN successfully changed" "SO --change-pin"
    ask "login user 12345678"
    [ "$reply" = 0x0 ] || fail "the long-lived process's user login: $reply"
    ask logout
    if p11 --slot 1 --login --login-type so --so-pin 87654321 --change-pin --new-pin 77777777; then
      fail "the old SO PIN logs in again"
    fi
    expect_in "CKR_PIN_INCORRECT" "the old SO PIN"
    lock_pin
    p11 --slot 1 --login --login-type so --so-pin 88888888 --init-pin --pin 11223344 || fail "--init-pin with the new SO PIN"
    expect_in "User PIN successfully initialized" "--init-pin"
    echo "signed after the unblock beside another process" > data.txt
    p11 --slot 1 --login --pin 11223344 --sign -m SHA256-RSA-PKCS --id 01 -i data.txt -o sig.bin ||
      fail "--sign with the new PIN"
    ossl x509 -inform DER -in cert.der -pubkey -noout > cert-pub.pem
    ossl dgst -sha256 -verify cert-pub.pem -signature sig.bin data.txt >&2 || fail "openssl rejects the signature"
    # The long-lived process signs with the new PIN too.
    ask "login user 11223344"
    [ "$reply" = 0x0 ] || fail "the long-lived process's login with the new PIN: $reply"
    ask sign
    [ "${reply%% *}" = 0x0 ] || fail "the long-lived process's signature: $reply"
    printf '%s' "signed by the token actor" > actor-data.txt
    perl -e 'print pack("H*", $ARGV[0])' "${reply#* }" > actor-sig.bin
    ossl dgst -sha256 -verify cert-pub.pem -signature actor-sig.bin actor-data.txt >&2 ||
      fail "openssl rejects the long-lived process's signature"
    ;;
  emptyslot)
    # A fresh folder: the disk slots hold uninitialised tokens that
    # pkcs11-tool initialises by itself.
    export PKCS11SLOT=$scratch/V
    p11 -L || fail "-L"
    [ "$(grep -c "token state:   uninitialized" <<<"$out")" = 4 ] || fail "-L: four uninitialised disk slots expected"
    p11 --slot 2 --init-token --so-pin 87654321 --label "Vuoto" || fail "--init-token on an empty slot"
    expect_in "Token successfully initialized" "--init-token"
    p11 --slot 2 --login --login-type so --so-pin 87654321 --init-pin --pin 12345678 || fail "--init-pin"
    expect_in "User PIN successfully initialized" "--init-pin"
    p11 --slot 2 -T || fail "-T"
    expect_in "token label        : Vuoto" "-T after --init-token"
    p11 --slot 2 --login --pin 12345678 --keypairgen --key-type rsa:1024 --id 07 --label Prova --usage-sign ||
      fail "--keypairgen"
    # The token's mechanisms are software ones: --allow-sw lets the test use them.
    p11 --slot 2 --login --pin 12345678 --test --allow-sw || fail "--test"
    expect_in "all 4 signature functions seem to work" "--test"
    expect_in "No errors" "--test"
    grep -q "warning" <<<"$out" && fail "--test warns"
    [ -f "$scratch/V01" ] && fail "slot 1 was written"
    ;;
  nss)
    # NSS lists each certificate once, under the token that holds it.
    disk_token
    write_key
    command -v certutil >/dev/null && command -v modutil >/dev/null || fail "certutil and modutil (libnss3-tools) are missing"
    mkdir nss
    certutil -N -d sql:nss --empty-password || fail "certutil -N"
    out=$(LD_PRELOAD="$preload" modutil -dbdir sql:nss -add orvo-token -libfile "$module" -force </dev/null 2>&1)
    echo "$out" >&2
    echo 12345678 > pw.txt
    out=$(LD_PRELOAD="$preload" certutil -L -d sql:nss -h all -f pw.txt </dev/null 2>&1)
    echo "$out" >&2
    [ "$(grep -c "Firma" <<<"$out")" = 1 ] || fail "certutil -L -h all: the certificate is not listed once"
    expect_in "Disco:Firma" "certutil -L -h all"
    ;;
  random)
    p11 --generate-random 64 -o r1.bin || fail "--generate-random"
    p11 --generate-random 64 -o r2.bin || fail "--generate-random"
    [ "$(stat -c %s r1.bin)" = 64 ] && [ "$(stat -c %s r2.bin)" = 64 ] || fail "not 64 bytes"
    cmp -s r1.bin r2.bin && fail "two processes drew the same 64 bytes"
    [ "$(od -An -tx1 r1.bin | tr -d ' \n')" = "$(printf '%0128d' 0)" ] && fail "64 zero bytes"
    ;;
  p11kit)
    # A private p11-kit configuration with our module only. p11-kit reads no
    # user configuration when run as root: there the module folder it reads is
    # replaced in a private mount namespace instead.
    mkdir -p home/.config/pkcs11/modules
    printf 'module: %s\ncritical: yes\n' "$module" > home/.config/pkcs11/modules/orvo-token.module
    if [ "$(id -u)" = 0 ]; then
      out=$(LD_PRELOAD="$preload" unshare -m --propagation private sh -c \
        'mount --bind "$1" /usr/share/p11-kit/modules && p11-kit list-modules' sh "$scratch/home/.config/pkcs11/modules" 2>&1)
      if ! grep -qF "orvo-token:" <<<"$out"; then
        # No mount namespace here: run p11-kit as an ordinary user with the scratch home.
        chmod -R a+rX "$scratch"
        out=$(HOME=$scratch/home LD_PRELOAD="$preload" setpriv --reuid=65534 --regid=65534 --clear-groups \
          p11-kit list-modules 2>&1)
      fi
    else
      out=$(HOME=$scratch/home LD_PRELOAD="$preload" p11-kit list-modules 2>&1)
    fi
    echo "$out" >&2
    expect_in "orvo-token: $module" "p11-kit list-modules"
    expect_in "library-manufacturer: Quintaro S.p.A." "p11-kit list-modules"
    expect_in "token: Not Persistent Token" "p11-kit list-modules"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "ok: $case_name"
