#!/usr/bin/env python3
"""Stand-in for the remote verification server (length-framed XML over TCP).

verify_server.py PORT PLAN RECORD

Every message is a 4-byte big-endian length and that many bytes of XML. Each
connection that sends a whole request takes the next line of PLAN (one action a
line) and appends the request's XML, on one line, to RECORD. Connections that
send nothing (port probes) take no line. Actions:
  reply <xml>     answer with the document
  close           close without a reply
  stall           read the request and never answer (until the client goes)
  huge            answer with a length prefix of 0x7fffffff and a few bytes
  raw <text>      answer with the text framed as is (not XML, say)
"""
import socket
import struct
import sys


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def main():
    port, plan_path, record_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    with open(plan_path, encoding="utf-8") as f:
        plan = [line.rstrip("\n") for line in f if line.strip()]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(8)
    step = 0
    while True:
        conn, _ = server.accept()
        with conn:
            head = read_exact(conn, 4)
            if head is None:
                continue
            (n,) = struct.unpack(">I", head)
            body = read_exact(conn, n) or b""
            with open(record_path, "a", encoding="utf-8") as rec:
                rec.write(body.decode("utf-8", "replace").replace("\n", "") + "\n")
            action = plan[step] if step < len(plan) else "close"
            step += 1
            kind, _, arg = action.partition(" ")
            if kind in ("reply", "raw"):
                data = arg.encode("utf-8")
                conn.sendall(struct.pack(">I", len(data)) + data)
            elif kind == "huge":
                conn.sendall(struct.pack(">I", 0x7FFFFFFF) + b"<proVer")
            elif kind == "stall":
                while conn.recv(4096):
                    pass
            # close: nothing sent


if __name__ == "__main__":
    main()
