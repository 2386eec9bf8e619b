#!/usr/bin/env python3
"""A print server's web side for the HTTP update client's tests.

print_server.py DIR: listens on a free loopback port, prints "listening on 127.0.0.1:PORT", and answers
each request from DIR/pages.json ({"METHOD PATH": [status, page text]}; page text "@N" is N bytes of
"x" without an end tag; "~MS text" is text answered one byte every MS milliseconds; texts are Latin-1 so that any byte can be scripted). Every request is logged to
DIR/requests.log as "METHOD PATH AUTHORIZATION" (AUTHORIZATION "-" when none). An upload's body must be
multipart/form-data whose delimiter lines are the boundary itself, closed by the boundary and "--", and
exactly Content-Length bytes long; its part goes to DIR/upload-FIELD.bin, and a body that breaks those
rules is logged as "bad-body WHY" and answered 400.
"""
import http.server
import json
import os
import re
import socket
import sys
import time

DIR = sys.argv[1]


def log(line):
    with open(os.path.join(DIR, "requests.log"), "a", encoding="latin-1") as f:
        f.write(line + "\n")


def multipart(body, content_type):
    m = re.search(r"boundary=([^;]+)", content_type or "")
    if not m:
        return None, "no boundary"
    boundary = m.group(1).encode()
    first = boundary + b"\r\n"
    closing = b"\r\n" + boundary + b"--\r\n"
    if not body.startswith(first):
        return None, "no opening delimiter line"
    if not body.endswith(closing):
        return None, "no closing delimiter line at the end"
    head_end = body.find(b"\r\n\r\n", len(first))
    if head_end < 0:
        return None, "no part header"
    head = body[len(first):head_end].decode("latin-1")
    field = re.search(r'name="([^"]*)"', head)
    if not field:
        return None, "no field name"
    return (field.group(1), body[head_end + 4:len(body) - len(closing)]), ""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        key = self.command + " " + self.path
        try:
            with open(os.path.join(DIR, "pages.json"), encoding="latin-1") as f:
                pages = json.load(f)
        except (OSError, ValueError):
            pages = {}
        status, text = pages.get(key, [404, "<HTML><BODY>404 Not Found</BODY></HTML>"])
        if text.startswith("~"):
            pause, _, text = text[1:].partition(" ")
            data = text.encode("latin-1")
            reply = b"HTTP/1.1 %d OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n" % (status, len(data))
            try:
                for b in reply + data:
                    self.wfile.write(bytes([b]))
                    self.wfile.flush()
                    time.sleep(int(pause) / 1000)
            except OSError:
                pass  # the client gave up
            return
        page = ("x" * int(text[1:])) if text.startswith("@") else text
        data = page.encode("latin-1")
        self.send_response(status)
        if status == 401:
            self.send_header("WWW-Authenticate", 'Basic realm="print server"')
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        log("GET %s %s" % (self.path, self.headers.get("Authorization", "-")))
        self.answer()

    def do_POST(self):
        log("POST %s %s" % (self.path, self.headers.get("Authorization", "-")))
        length = int(self.headers.get("Content-Length", "0"))
        self.connection.settimeout(5)
        body = b""
        try:
            while len(body) < length:
                chunk = self.rfile.read(min(65536, length - len(body)))
                if not chunk:
                    break
                body += chunk
        except socket.timeout:
            pass
        part, why = multipart(body, self.headers.get("Content-Type"))
        if len(body) != length:
            why = "body of %d bytes, Content-Length %d" % (len(body), length)
        if why:
            log("bad-body " + why)
            self.send_response(400)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(os.path.join(DIR, "upload-%s.bin" % part[0]), "wb") as f:
            f.write(part[1])
        self.answer()


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("listening on 127.0.0.1:%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
