#!/usr/bin/python3
"""RFC 3161 time-stamping server over TCP (RFC 3161, section 3.3) for the tests.

usage: tsp_tcp_server.py WORKDIR PKIDIR PORT [FLAG]
Listens on 127.0.0.1:PORT. Each frame it reads (a 4-byte big-endian length
counting the flag, a flag byte, a DER TimeStampReq) is answered with a frame
holding `openssl ts -reply` for that request, with the flag byte FLAG (default
5, finalMsgRep). Several frames may come over one connection. Request K of the
run (from 1) is kept as WORKDIR/request-K.tsq, its frame's five header bytes in
hex as WORKDIR/header-K, the reply as WORKDIR/reply-K.tsr. A frame announcing
0 bytes or more than 64 KiB ends the connection unanswered.
"""
import os
import socket
import socketserver
import struct
import subprocess
import sys
import threading

work, pki, port = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), int(sys.argv[3])
flag = int(sys.argv[4]) if len(sys.argv) > 4 else 5
os.makedirs(work, exist_ok=True)
lock = threading.Lock()
count = [0]


def tsa_config():
    # A private copy of the TSA configuration with its own serial file, so that
    # parallel tests never share one.
    conf = os.path.join(work, "tsa.cnf")
    lines = []
    for line in open(os.path.join(pki, "tsa.cnf")):
        if line.strip().startswith("serial"):
            line = "serial = %s\n" % os.path.join(work, "tsaserial")
        lines.append(line)
    with open(conf, "w") as f:
        f.write("".join(lines))
    with open(os.path.join(work, "tsaserial"), "w") as f:
        f.write("01\n")
    return conf


conf = tsa_config()


def read_exactly(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        while True:
            header = read_exactly(self.request, 5)
            if header is None:
                return
            length = struct.unpack(">I", header[:4])[0]
            if length < 1 or length > 65536:
                return
            body = read_exactly(self.request, length - 1)
            if body is None:
                return
            with lock:  # one `ts -reply` at a time: the serial file
                count[0] += 1
                k = count[0]
                query = os.path.join(work, "request-%d.tsq" % k)
                reply = os.path.join(work, "reply-%d.tsr" % k)
                with open(query, "wb") as f:
                    f.write(body)
                with open(os.path.join(work, "header-%d" % k), "w") as f:
                    f.write(header.hex().upper())
                subprocess.run(["openssl", "ts", "-reply", "-config", conf, "-queryfile", query,
                                "-out", reply], check=True, cwd=work,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                answer = open(reply, "rb").read()
            self.request.sendall(struct.pack(">IB", len(answer) + 1, flag) + answer)


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


with Server(("127.0.0.1", port), Handler) as server:
    server.serve_forever()
