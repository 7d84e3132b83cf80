#!/usr/bin/python3
"""HTTPS time-stamping service of the tests, speaking the form protocol.

usage: tsa_service.py WORKDIR PKIDIR [--self-signed]
Listens on 127.0.0.1 and a free port with a certificate for 127.0.0.1 issued
from PKIDIR's test CA (or a self-signed one with --self-signed), writes the port
into WORKDIR/port once ready, and records each request's path and raw form body
in WORKDIR/last-path and WORKDIR/last-body.

Form fields fTIPO, fUSER, fHASH, fSERIAL_NUMBER, fPSW. fTIPO=CONTA-MARCA gives
the credit text; HASH-MARCA gives the base64 TimeStampResp of `openssl ts -reply`
for fHASH (SHA-1 or SHA-256 by its length). The account password must be
WORKDIR/password's text (default "secret"), else an ERRNO=/DESCR= text. Some
users script other replies:
  bad        ERRNO=1300 / DESCR= text
  http500    status 500 with an HTML error page
  http500e   status 500 with an ERRNO=1100 / DESCR= text
  notb64     a text that is not base64
  reject     a granted-looking base64 TimeStampResp with status rejection
  withcerts  a TimeStampResp whose token carries the TSA's certificate chain
  stall      waits 30 s before answering
"""
import base64
import os
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

work, pki = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
self_signed = "--self-signed" in sys.argv[3:]
os.makedirs(work, exist_ok=True)
lock = threading.Lock()


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work)


def make_server_cert():
    key = os.path.join(work, "server.key")
    crt = os.path.join(work, "server.pem")
    ext = os.path.join(work, "server.ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:false\nkeyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n")
    run("openssl", "genrsa", "-out", key, "2048")
    if self_signed:
        run("openssl", "req", "-new", "-x509", "-key", key, "-subj", "/O=Nobody/CN=127.0.0.1",
            "-days", "2", "-addext", "subjectAltName=IP:127.0.0.1", "-out", crt)
        return crt, key
    csr = os.path.join(work, "server.csr")
    run("openssl", "req", "-new", "-key", key, "-subj", "/O=Orvo Test/CN=127.0.0.1", "-out", csr)
    run("openssl", "x509", "-req", "-in", csr, "-CA", os.path.join(pki, "ca.pem"),
        "-CAkey", os.path.join(pki, "ca.key"), "-CAcreateserial", "-CAserial",
        os.path.join(work, "ca.srl"), "-days", "2", "-sha256", "-extfile", ext, "-out", csr + ".pem")
    # The chain the server presents: its own certificate, the issuing CA and the
    # (self-signed) root.
    with open(crt, "w") as out:
        out.write(open(csr + ".pem").read())
        out.write(open(os.path.join(pki, "ca.pem")).read())
        out.write(open(os.path.join(pki, "root.pem")).read())
    return crt, key


def tsa_config():
    # A private copy of the TSA configuration with its own serial file, so that
    # parallel tests never share one.
    conf = os.path.join(work, "tsa.cnf")
    lines = []
    for line in open(os.path.join(pki, "tsa.cnf")):
        if line.strip().startswith("serial"):
            line = "serial = %s\n" % os.path.join(work, "tsaserial")
        lines.append(line)
    open(conf, "w").write("".join(lines))
    with open(os.path.join(work, "tsaserial"), "w") as f:
        f.write("01\n")
    return conf


CONF = tsa_config()


def b64_lines(data):
    text = base64.b64encode(data).decode()
    return "".join(text[i:i + 64] + "\n" for i in range(0, len(text), 64))


def time_stamp(digest_hex, with_certs=False, reject=False):
    with lock:
        q = os.path.join(work, "q.tsq")
        r = os.path.join(work, "r.tsr")
        algo = "-sha1" if len(digest_hex) == 40 else "-sha256"
        args = ["openssl", "ts", "-query", "-digest", digest_hex, algo, "-out", q]
        if with_certs:
            args.insert(3, "-cert")
        if reject:
            # A policy the TSA does not serve: the reply's status is rejection.
            args[3:3] = ["-tspolicy", "1.2.3.4.5"]
        run(*args)
        run("openssl", "ts", "-reply", "-config", CONF, "-queryfile", q, "-out", r)
        return open(r, "rb").read()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, text, ctype="text/plain"):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/file.bin":
            body = bytes(range(256)) * 64
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
        else:
            self.answer(404, "<html><body>not found</body></html>", "text/html")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        with open(os.path.join(work, "last-body"), "wb") as f:
            f.write(raw)
        with open(os.path.join(work, "last-path"), "w") as f:
            f.write(self.path + "\n" + self.headers.get("Content-Type", "") + "\n")
        form = urllib.parse.parse_qs(raw.decode("latin-1"), keep_blank_values=True)
        get = lambda k: form.get(k, [""])[0]
        user, kind, digest = get("fUSER"), get("fTIPO"), get("fHASH")
        if user == "stall":
            time.sleep(30)
            return
        if user == "http500":
            return self.answer(500, "<html><body>Internal Server Error</body></html>", "text/html")
        if user == "http500e":
            return self.answer(500, "ERRNO=1100\nDESCR=Errori di configurazione\n")
        if user == "bad":
            return self.answer(200, "ERRNO=1300\nDESCR=Errori nei parametri passati\n")
        try:
            password = open(os.path.join(work, "password")).read()
        except OSError:
            password = "secret"
        if get("fPSW") != password or get("fSERIAL_NUMBER") != "0":
            return self.answer(200, "ERRNO=1300\nDESCR=Credenziali errate\n")
        if kind == "CONTA-MARCA":
            return self.answer(200, "Marche disponibili: 42\nMarche consumate: 8\n")
        if kind != "HASH-MARCA" or len(digest) not in (40, 64):
            return self.answer(200, "ERRNO=1300\nDESCR=Parametri errati\n")
        if user == "notb64":
            return self.answer(200, "questo non e' base64 !!!\n")
        reply = time_stamp(digest, with_certs=(user == "withcerts"), reject=(user == "reject"))
        self.answer(200, b64_lines(reply))


def main():
    crt, key = make_server_cert()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    port_file = os.path.join(work, "port")
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


main()
