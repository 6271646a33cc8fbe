"""Loopback HTTPS server for catverify's download tests.

Makes its certificates with the openssl command, prints one line
"READY <port> <untrusted-port> <wrong-name-port>" and serves until its standard input closes.
Paths under the catalogue prefix choose the server's behaviour.
"""
import argparse
import http.server
import os
import ssl
import subprocess
import sys
import threading
import time


def make_certificate(openssl, folder, name, common_name):
    key = os.path.join(folder, name + ".key")
    cert = os.path.join(folder, name + ".pem")
    subprocess.run([openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=" + common_name,
                    "-addext", "subjectAltName=DNS:" + common_name],
                    check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def pattern(length):
    return bytes((i * 7 + 3) % 251 for i in range(length))


def handler_for(prefix, host):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def answer(self, status, body, headers=()):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if not self.path.startswith(prefix):
                return self.answer(404, b"outside the catalogue prefix")
            route = self.path[len(prefix):].split("/")
            if route == ["body"]:
                return self.answer(200, b"catalogue body from the loopback server\n")
            if route == ["agent"]:
                return self.answer(200, self.headers.get("User-Agent", "").encode())
            if route == ["redirect"]:
                return self.answer(301, b"moved", [("Location", "https://" + host + prefix + "body")])
            if route == ["missing"]:
                return self.answer(404, b"not here")
            if len(route) == 3 and route[0] == "size":
                return self.sized(int(route[1]), route[2])
            if route == ["stall"]:
                self.send_response(200)
                self.send_header("Content-Length", "100")
                self.end_headers()
                self.wfile.write(b"first bytes")
                self.wfile.flush()
                time.sleep(3600)
                return None
            return self.answer(404, b"unknown route")

        def sized(self, length, framing):
            body = pattern(length)
            if framing == "announced":
                return self.answer(200, body)
            if framing == "none":  # HTTP/1.0: the body ends when the connection closes
                self.send_response(200)
                self.end_headers()
                self.wfile.write(body)
                self.close_connection = True
                return None
            self.protocol_version = "HTTP/1.1"
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            for start in range(0, length, 1000):
                piece = body[start:start + 1000]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
            self.close_connection = True
            return None

    return Handler


def serve(cert, key, handler):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--openssl", default="openssl")
    options = parser.parse_args()

    trusted = make_certificate(options.openssl, options.folder, "trusted", options.host)
    untrusted = make_certificate(options.openssl, options.folder, "untrusted", options.host)
    wrong_name = make_certificate(options.openssl, options.folder, "wrong-name", "wrong-name.example")
    # The client trusts the right certificate and the wrong-name one, never the untrusted one.
    with open(os.path.join(options.folder, "trust.pem"), "w") as bundle:
        for cert in (trusted[0], wrong_name[0]):
            with open(cert) as part:
                bundle.write(part.read())

    handler = handler_for(options.prefix, options.host)
    ports = [serve(cert, key, handler) for cert, key in (trusted, untrusted, wrong_name)]
    print("READY", *ports, flush=True)
    sys.stdin.read()  # ends with the test that started us, even when it crashed
    os._exit(0)


if __name__ == "__main__":
    main()
