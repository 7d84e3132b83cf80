#!/usr/bin/python3
"""Scripted HTTP server of the transport tests, on 127.0.0.1 and a free port.

usage: http_server.py PORTFILE REQUESTLOG PKIDIR [http11]
With http11 the server speaks HTTP/1.1 (and answers Expect: 100-continue).
Writes its port into PORTFILE once it listens; logs every request as one line
"METHOD PATH auth=<Authorization header or ->" (and "body=<hex of the first 64
bytes>" for POST/PUT) into REQUESTLOG. Serves ca.der of PKIDIR in several ways.
"""
import base64
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

port_file, log_file, pki = sys.argv[1], sys.argv[2], sys.argv[3]
with open(os.path.join(pki, "ca.der"), "rb") as f:
    DER = f.read()
LAST_MODIFIED = "Tue, 22 Oct 2013 10:15:00 GMT"
BASIC = "Basic " + base64.b64encode(b"alice:s3cret").decode()
log_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def record(self, body=b""):
        line = "%s %s auth=%s" % (self.command, self.path, self.headers.get("Authorization", "-"))
        if self.command in ("POST", "PUT"):
            line += " ctype=%s body=%s len=%d" % (self.headers.get("Content-Type", "-"), body[:64].hex(), len(body))
        with log_lock:
            with open(log_file, "a") as f:
                f.write(line + "\n")

    def base(self, host="127.0.0.1"):
        return "http://%s:%d" % (host, self.server.server_port)

    def send(self, status, body=b"", ctype="application/pkix-crl", extra=(), length=True):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        if length:
            self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.record()
        p = self.path
        if p.startswith("http://127.0.0.1/"):
            # A request through this server as a proxy: a name of the folder is
            # served as /file/NAME.
            rest = p[len("http://127.0.0.1/"):]
            if rest.startswith("file/"):
                rest = rest[5:]
            if "/" not in rest and os.path.isfile(os.path.join(pki, rest)):
                p = "/file/" + rest
        if p.startswith("/file/") and "/" not in p[6:] and p[6:] not in ("", ".", ".."):
            name = os.path.join(pki, p[6:])
            if not os.path.isfile(name):
                self.send(404, b"not here", ctype="text/plain")
                return
            with open(name, "rb") as f:
                body = f.read()
            extra = []
            if os.path.isfile(name + ".lm"):
                with open(name + ".lm") as f:
                    extra.append(("Last-Modified", f.read().strip()))
            self.send(200, body, extra=extra)
        elif p == "/der" or p.endswith("/ca.crl") or p == "/x.crl":
            self.send(200, DER, extra=[("Last-Modified", LAST_MODIFIED)])
        elif p == "/nolm":
            self.send(200, DER)
        elif p == "/b64":
            text = base64.encodebytes(DER)
            self.send(200, text, ctype="text/plain", length=False)
        elif p == "/b64-keepalive":
            # HTTP/1.1 with Content-Length, and the connection left open afterwards.
            text = base64.encodebytes(DER)
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: keep-alive\r\n"
                             b"Content-Length: %d\r\n\r\n" % len(text) + text)
            self.wfile.flush()
            time.sleep(8)
        elif p == "/notb64":
            self.send(200, b"<<< !!! >>>", ctype="text/plain")
        elif p == "/redirect":
            self.send(302, b"", extra=[("Location", self.base() + "/der")])
        elif p == "/redirect200":
            self.send(200, b"", extra=[("Location", self.base() + "/der")])
        elif p == "/loop":
            self.send(302, b"", extra=[("Location", self.base() + "/loop")])
        elif p.startswith("/hops/"):
            n = int(p[6:])
            target = "/der" if n == 0 else "/hops/%d" % (n - 1)
            self.send(302, b"", extra=[("Location", self.base() + target)])
        elif p == "/dir":
            self.send(200, b'<html><body><a href="ca.crl">CRL</a></body></html>', ctype="text/html")
        elif p == "/abs":
            self.send(200, b"<html><a href='/x.crl'>CRL</a></html>", ctype="text/html")
        elif p == "/mailto":
            self.send(200, b'<html><a href="mailto:ca@example.org">mail</a></html>', ctype="text/html")
        elif p == "/secret":
            if self.headers.get("Authorization") == BASIC:
                self.send(200, DER, extra=[("Last-Modified", LAST_MODIFIED)])
            else:
                self.send(401, b"", extra=[("WWW-Authenticate", 'Basic realm="crl"')])
        elif p == "/tosecret-samehost":
            self.send(302, b"", extra=[("Location", self.base() + "/secret")])
        elif p == "/tosecret-otherhost":
            self.send(302, b"", extra=[("Location", self.base("localhost") + "/secret")])
        elif p == "/huge":
            # A SEQUENCE that announces almost 2 GiB and sends a few bytes.
            self.send(200, b"\x30\x84\x7f\xff\xff\xf0" + b"\x00" * 32, length=False)
        elif p == "/short":
            self.send(200, DER[:-10], length=False)
        else:
            self.send(404, b"not here", ctype="text/plain")

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n) if n else b""
        self.record(body)
        p = self.path.split("?")[0]
        if p.startswith("http://127.0.0.1/") and "/" not in p[len("http://127.0.0.1/"):] and \
                os.path.isfile(os.path.join(pki, p[len("http://127.0.0.1/"):])):
            p = "/file/" + p[len("http://127.0.0.1/"):]  # through this server as a proxy
        if p == "/echo":
            self.send(200, body, ctype="application/ocsp-response")
        elif p.startswith("/file/") and "/" not in p[6:] and os.path.isfile(os.path.join(pki, p[6:])):
            with open(os.path.join(pki, p[6:]), "rb") as f:
                self.send(200, f.read(), ctype="application/ocsp-response")
        elif p == "/moved":
            self.send(301, b"", extra=[("Location", self.base() + "/echo")])
        elif p == "/found":
            self.send(302, b"", extra=[("Location", self.base() + "/echo")])
        elif p.startswith("/ocsp-status/"):
            n = int(p[len("/ocsp-status/"):])
            self.send(200, bytes([0x30, 0x03, 0x0A, 0x01, n]), ctype="application/ocsp-response")
        elif p.startswith("/status/"):
            self.send(int(p[len("/status/"):]), b"failed", ctype="text/plain")
        elif p == "/upload":
            self.send(200, b"")
        elif p == "/html":
            self.send(200, b"<html>ok</html>", ctype="text/html")
        else:
            self.send(404, b"no", ctype="text/plain")

    def do_PUT(self):
        self.do_POST()


if len(sys.argv) > 4 and sys.argv[4] == "http11":
    Handler.protocol_version = "HTTP/1.1"

server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_port))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
