#!/usr/bin/python3
"""Release-file server of the launcher's update-check tests, on 127.0.0.1.

usage: release_server.py WORKDIR [--tls CERT KEY]
Serves the files of WORKDIR/files by name (GET /NAME), answers /missing with
404 and holds /stall for 30 s before answering; logs each request path as one
line in WORKDIR/requests. Writes its port into WORKDIR/port once it listens.
"""
import os
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

work = os.path.abspath(sys.argv[1])
files = os.path.join(work, "files")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(work, "requests"), "a") as f:
            f.write(self.path + "\n")
        name = self.path.lstrip("/")
        if self.path.startswith("http://"):
            name = self.path.split("/", 3)[-1]  # asked through a proxy
        if name == "stall":
            time.sleep(30)
        path = os.path.join(files, name)
        if "/" in name or name in ("", ".", "..") or not os.path.isfile(path):
            body = b"not here"
            self.send_response(404)
        else:
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if len(sys.argv) > 4 and sys.argv[2] == "--tls":
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(work, "port.tmp"), "w") as f:
    f.write(str(server.server_port))
os.rename(os.path.join(work, "port.tmp"), os.path.join(work, "port"))
server.serve_forever()
