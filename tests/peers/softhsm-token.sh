#!/usr/bin/env bash
# Makes a SoftHSM2 token in a scratch folder for the card tests:
#   softhsm-token.sh DIR LABEL SO_PIN USER_PIN [NAME:ID ...]
# writes DIR/softhsm2.conf (tokens under DIR/tokens), initialises a token LABEL with
# the two PINs and, for every NAME:ID, stores $ORVO_TEST_PKI/NAME.der as a
# certificate and NAME.key as a private key, both with CKA_ID ID (hex) and label
# NAME. Prints the token's slot id in decimal. Use it with SOFTHSM2_CONF=DIR/softhsm2.conf.
set -euo pipefail
dir=${1:?usage: softhsm-token.sh DIR LABEL SO_PIN USER_PIN [NAME:ID ...]}
label=${2:?label}; so_pin=${3:?so pin}; pin=${4:?user pin}
shift 4
module=/usr/lib/softhsm/libsofthsm2.so

mkdir -p "$dir/tokens"
cat > "$dir/softhsm2.conf" <<CONF
directories.tokendir = $dir/tokens
objectstore.backend = file
log.level = ERROR
slots.removable = false
CONF
export SOFTHSM2_CONF=$dir/softhsm2.conf
softhsm2-util --init-token --free --label "$label" --so-pin "$so_pin" --pin "$pin" >/dev/null

for item in "$@"; do
  name=${item%%:*}; id=${item#*:}
  openssl pkcs8 -topk8 -nocrypt -in "$ORVO_TEST_PKI/$name.key" -outform DER -out "$dir/$name.p8"
  pkcs11-tool --module "$module" --token-label "$label" --login --pin "$pin" \
    --write-object "$ORVO_TEST_PKI/$name.der" --type cert --id "$id" --label "$name" >/dev/null 2>&1
  pkcs11-tool --module "$module" --token-label "$label" --login --pin "$pin" \
    --write-object "$dir/$name.p8" --type privkey --id "$id" --label "$name" --usage-sign >/dev/null 2>&1
  rm -f "$dir/$name.p8"
done

softhsm2-util --show-slots | awk -v l="$label" '
  /^Slot [0-9]+/ { slot = $2 }
  /Label:/ { sub(/^[ \t]*Label:[ \t]*/, ""); sub(/[ \t]+$/, ""); if ($0 == l) { print slot; exit } }'
