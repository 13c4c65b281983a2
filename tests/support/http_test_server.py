#!/usr/bin/python3
"""A small HTTP(S) server on 127.0.0.1 for the tests of the HTTP client and the cover fetcher.

usage: http_test_server.py --root DIR --log FILE [--cert CERT --key KEY]

Prints "PORT <n>" once it listens on a free port, then serves until its standard input closes (the test
process ended) or it is terminated. Every request is appended to the log file as "<path>\t<user agent>"
before it is answered.

  /files/NAME          the file DIR/NAME (404 when there is none)
  /status/CODE         that status with the body "status CODE"
  /redirect/N          302 to /redirect/N-1 on this server; /redirect/0 answers "arrived"
  /redirect-to?url=U   302 to U
  /bytes/N             N bytes; ?length=none sends no Content-Length (the end is the connection's close),
                       ?announce=M announces M bytes whatever is sent
  /gzip/N              N zero bytes, gzip-encoded
  /trickle             announces a megabyte and sends one byte every 20 ms
  /stall               sends nothing after reading the request
  /html                an HTML page
"""

import argparse
import gzip
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        # HTTP/1.0: one request per connection, so a body without a length ends with the connection.
        protocol_version = "HTTP/1.0"

        def log_message(self, format, *arguments):
            pass

        def send_body(self, status, body, content_type="application/octet-stream", headers=()):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query)
            with log_lock, open(args.log, "a", encoding="utf-8") as log:
                log.write("%s\t%s\n" % (self.path, self.headers.get("User-Agent", "")))
            parts = url.path.strip("/").split("/", 1)
            route, rest = parts[0], (parts[1] if len(parts) > 1 else "")
            try:
                if route == "files":
                    path = os.path.join(args.root, os.path.basename(rest))
                    if not rest or not os.path.isfile(path):
                        self.send_body(404, b"no such file", "text/plain")
                        return
                    with open(path, "rb") as f:
                        self.send_body(200, f.read())
                elif route == "status":
                    self.send_body(int(rest), ("status %s" % rest).encode(), "text/plain")
                elif route == "redirect":
                    n = int(rest)
                    if n <= 0:
                        self.send_body(200, b"arrived", "text/plain")
                    else:
                        self.send_body(302, b"", "text/plain", [("Location", "/redirect/%d" % (n - 1))])
                elif route == "redirect-to":
                    self.send_body(302, b"", "text/plain", [("Location", query["url"][0])])
                elif route == "bytes":
                    self.send_bytes(int(rest), query)
                elif route == "gzip":
                    body = gzip.compress(bytes(int(rest)))
                    self.send_body(200, body, "application/octet-stream", [("Content-Encoding", "gzip")])
                elif route == "trickle":
                    self.send_response(200)
                    self.send_header("Content-Length", str(1 << 20))
                    self.end_headers()
                    for _ in range(3000):  # a minute at most
                        self.wfile.write(b"x")
                        self.wfile.flush()
                        time.sleep(0.02)
                elif route == "stall":
                    time.sleep(60)
                elif route == "html":
                    self.send_body(200, b"<!DOCTYPE html><html><body>Not a picture</body></html>", "text/html")
                else:
                    self.send_body(404, b"unknown route", "text/plain")
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass

        def send_bytes(self, n, query):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if "announce" in query:
                self.send_header("Content-Length", query["announce"][0])
            elif query.get("length") != ["none"]:
                self.send_header("Content-Length", str(n))
            self.end_headers()
            block = bytes((i * 7) & 0xFF for i in range(4096))
            while n > 0:
                chunk = block[: min(n, len(block))]
                self.wfile.write(chunk)
                n -= len(chunk)

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def shutdown_request(self, request):
            # Over TLS a connection ends with the TLS close (close_notify) before the socket's, as servers
            # do: a client takes a connection that ends without it for a cut one, the end of a body without
            # a length included (OpenSSL 3.5 refuses it: "unexpected eof while reading").
            if isinstance(request, ssl.SSLSocket):
                try:
                    request.settimeout(5)
                    request.unwrap()
                except (OSError, ValueError):
                    pass
            super().shutdown_request(request)

    server = Server(("127.0.0.1", 0), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)

    # The test process holds our standard input open; when it ends, so do we.
    def watch_stdin():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
