#!/usr/bin/python3
"""A virtual smart card for the vsmartcard vpcd reader driver.

    vcard.py PORT ATR_HEX

Connects to vpcd on 127.0.0.1:PORT and presents the ATR given. vpcd frames every
message with a 2-byte big-endian length; a 1-byte payload is a control message
(0 power off, 1 power on, 2 reset, 4 "send your ATR"), anything longer is a command
APDU, answered here with 6D00 (instruction not supported). Prints "ready" once
connected; ends when vpcd closes the connection or on SIGTERM.
"""
import signal
import socket
import sys
import time


def main():
    port = int(sys.argv[1])
    atr = bytes.fromhex(sys.argv[2])
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    sock = None
    for _ in range(100):
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=5)
            break
        except OSError:
            time.sleep(0.05)
    if sock is None:
        print("cannot connect", flush=True)
        return 1
    sock.settimeout(None)
    try:
        print("ready", flush=True)
    except OSError:
        pass

    def read_exact(n):
        data = b""
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    while True:
        head = read_exact(2)
        if head is None:
            return 0
        size = int.from_bytes(head, "big")
        payload = read_exact(size) if size else b""
        if payload is None:
            return 0
        if len(payload) == 1:
            if payload[0] == 4:
                sock.sendall(len(atr).to_bytes(2, "big") + atr)
            continue
        answer = bytes.fromhex("6d00")
        sock.sendall(len(answer).to_bytes(2, "big") + answer)


if __name__ == "__main__":
    sys.exit(main())
