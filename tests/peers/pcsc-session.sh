#!/usr/bin/env bash
# Runs a command beside a private pcscd with the vsmartcard vpcd reader driver:
#   pcsc-session.sh COMMAND [ARGS...]
# pcscd always serves /run/pcscd/pcscd.comm, one per machine, so the daemon and the
# command run in a mount namespace of their own with a tmpfs over /run/pcscd
# (needs root). vpcd opens two readers, "Virtual PCD 00 00" and "Virtual PCD 00 01",
# on a free port and the port after it; the command finds the first in
# KV_VPCD_PORT and connects its virtual cards there.
# A gtest listing (--gtest_list_tests) runs the command directly.
set -euo pipefail

for arg in "$@"; do
  if [ "$arg" = "--gtest_list_tests" ]; then exec "$@"; fi
done

if [ -z "${KV_PCSC_NAMESPACE:-}" ]; then
  mkdir -p /run/pcscd
  export KV_PCSC_NAMESPACE=1
  exec unshare -m --propagation private "$0" "$@"
fi

mount -t tmpfs tmpfs /run/pcscd
work=$(mktemp -d "${TMPDIR:-/tmp}/kv-pcscd.XXXXXX")
pid=
child=
cleanup() {
  if [ -n "$child" ]; then
    kill "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# A test run that is stopped (a CTest timeout) still stops the daemon.
trap 'exit 143' TERM INT HUP

# Two consecutive free ports on the loopback interface.
port=$(/usr/bin/python3 - <<'PY'
import socket
for _ in range(200):
    a = socket.socket(); a.bind(("127.0.0.1", 0)); p = a.getsockname()[1]
    if p >= 65535: a.close(); continue
    b = socket.socket()
    try:
        b.bind(("127.0.0.1", p + 1))
    except OSError:
        a.close(); b.close(); continue
    a.close(); b.close(); print(p); break
PY
)
[ -n "$port" ] || { echo "pcsc-session: no free port pair" >&2; exit 1; }

mkdir -p "$work/reader.conf.d"
cat > "$work/reader.conf.d/vpcd" <<CONF
FRIENDLYNAME "Virtual PCD"
DEVICENAME /dev/null:$port
LIBPATH /usr/lib/pcsc/drivers/serial/libifdvpcd.so
CHANNELID $port
CONF

pcscd -f -c "$work/reader.conf.d/vpcd" >"$work/pcscd.log" 2>&1 &
pid=$!
ready=
for _ in $(seq 200); do
  # Ready once the socket exists and the driver listens (without connecting to it:
  # vpcd would take any connection for a card).
  if [ -S /run/pcscd/pcscd.comm ] && ss -Hltn "sport = :$port" | grep -q .; then ready=1; break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$ready" ]; then
  echo "pcsc-session: pcscd did not start" >&2
  cat "$work/pcscd.log" >&2 || true
  exit 1
fi

export KV_VPCD_PORT=$port
status=0
"$@" &
child=$!
wait "$child" || status=$?
child=
exit $status
