# Sourced by the verifier's fixture scripts: the folder set-up they share and
# the time stamps they make with `openssl ts`.

# fixture_begin SCRIPT PKIDIR OUTDIR: pki and out as absolute paths, out made
# empty and current; openssl without the system's configuration; py names
# Debian's Python.
fixture_begin() {
  pki=$(cd "${2:?usage: $1 PKIDIR OUTDIR}" && pwd)
  out=${3:?usage: $1 PKIDIR OUTDIR}
  rm -rf "$out"
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
  cd "$out"
  export OPENSSL_CONF=/dev/null
  py=/usr/bin/python3
  [ -x "$py" ] || py=python3
}

# tsa_config: the test PKI's [tsa] configuration with its serial file in out
# (tsa.cnf), so that fixture runs never share a serial.
tsa_config() {
  sed -e "s|^serial = .*|serial = $out/tsaserial|" "$pki/tsa.cnf" > tsa.cnf
  echo 01 > tsaserial
}

# stamp CONFIG DATAFILE OUT [-token_out]: a time-stamp response (or token) over DATAFILE.
stamp() {
  openssl ts -query -data "$2" -sha256 -cert -out "$3.tsq" 2>/dev/null
  openssl ts -reply -config "$1" -queryfile "$3.tsq" -out "$3" ${4:-} 2>/dev/null
  rm -f "$3.tsq"
}
