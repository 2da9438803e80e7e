#!/usr/bin/env python3
"""Scripted HTTP proxy for the tests: what tinyproxy cannot be made to do.

It answers every CONNECT (and any other request) in one of two ways and logs what each
request carried, so a test can tell which proxy saw which credentials:

  --refuse STATUS     refuse with that status (403, 401, 502, ...) and close
  --challenge SCHEME  ask for credentials (407) with one Proxy-Authenticate field per
                      scheme given (Basic, Digest, NTLM, Bearer, ...; the option may
                      repeat), and go on asking on the same connection whatever the client
                      answers
  --tunnel            with --challenge, --user and --password: a CONNECT whose Basic or
                      Digest answer matches the pair is let through ("200 Connection
                      established", then bytes relayed both ways to its target)
  --resolve NAME=ADDR a tunnel to NAME goes to ADDR (repeatable; a name the machine does
                      not resolve, such as the stand-in gateway's vpn.test)

The log (--log, JSON lines, flushed line by line) has one "request" record per request:
the method, the target, the header names in order and, when the request carries
Proxy-Authorization, the scheme word it used. The credentials themselves are never
logged; with --user and --password a Basic or Digest answer is only compared with them
("basic_matches", "digest_matches"). A tunnel let through is logged as "tunnel".
--ready-file is written atomically once listening: {"pid": ..., "port": ...}. SIGTERM
stops it.
"""

import argparse
import base64
import hashlib
import json
import os
import signal
import socket
import socketserver
import sys
import threading
import time

REASONS = {401: "Unauthorized", 403: "Forbidden", 407: "Proxy Authentication Required", 502: "Bad Gateway",
           503: "Service Unavailable"}


class Log:
    def __init__(self, path):
        self._lock = threading.Lock()
        self._out = open(path, "a", encoding="utf-8") if path else None
        self._start = time.monotonic()

    def write(self, event, **fields):
        if self._out is None:
            return
        record = {"t": round(time.monotonic() - self._start, 3), "event": event}
        record.update(fields)
        with self._lock:
            self._out.write(json.dumps(record) + "\n")
            self._out.flush()


def read_head(stream):
    """The request line and header fields of one request; None at the end of the stream."""
    line = stream.readline(65537)
    if not line:
        return None
    request_line = line.decode("latin-1").rstrip("\r\n")
    fields = []
    while True:
        line = stream.readline(65537)
        if not line or line in (b"\r\n", b"\n"):
            break
        text = line.decode("latin-1").rstrip("\r\n")
        name, _, value = text.partition(":")
        fields.append((name.strip(), value.strip()))
    return request_line, fields


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        server = self.server
        with server.count_lock:
            server.connections += 1
            conn = server.connections
        while True:
            try:
                head = read_head(self.rfile)
            except OSError:
                return
            if head is None:
                return
            request_line, fields = head
            parts = request_line.split(" ")
            method = parts[0] if parts else ""
            target = parts[1] if len(parts) > 1 else ""
            record = {"conn": conn, "method": method, "target": target, "headers": [name for name, _ in fields]}
            authorization = next((value for name, value in fields if name.lower() == "proxy-authorization"), None)
            matches = False
            if authorization is not None:
                scheme, _, token = authorization.partition(" ")
                record["proxy_authorization"] = scheme
                if scheme.lower() == "basic" and server.user is not None:
                    try:
                        decoded = base64.b64decode(token.strip(), validate=True).decode("utf-8")
                    except (ValueError, UnicodeDecodeError):
                        decoded = ""
                    matches = decoded == server.user + ":" + server.password
                    record["basic_matches"] = matches
                elif scheme.lower() == "digest" and server.user is not None:
                    matches = digest_matches(server, method, token)
                    record["digest_matches"] = matches
            server.log.write("request", **record)
            length = next((value for name, value in fields if name.lower() == "content-length"), "0")
            try:
                if int(length) > 0:
                    self.rfile.read(int(length))
            except ValueError:
                pass
            if server.refuse:
                self.reply(server.refuse, [("Connection", "close")])
                server.log.write("reply", conn=conn, status=server.refuse)
                return
            if server.tunnel and matches and method == "CONNECT":
                self.relay(conn, target)
                return
            challenges = [("Proxy-Authenticate", self.challenge(scheme)) for scheme in server.challenges]
            self.reply(407, challenges + [("Proxy-Connection", "keep-alive")])
            server.log.write("reply", conn=conn, status=407)

    def challenge(self, scheme):
        lowered = scheme.lower()
        if lowered == "basic":
            return 'Basic realm="scripted"'
        if lowered == "digest":
            nonce = base64.b64encode(os.urandom(12)).decode("ascii")
            with self.server.count_lock:
                self.server.nonces.add(nonce)
            return 'Digest realm="scripted", qop="auth", nonce="%s", algorithm=MD5' % nonce
        return scheme

    def relay(self, conn, target):
        """Answers the CONNECT and relays bytes both ways until either side closes."""
        host, _, port = target.rpartition(":")
        host = self.server.resolve.get(host, host)
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
        except (OSError, ValueError):
            self.reply(502, [("Connection", "close")])
            self.server.log.write("reply", conn=conn, status=502)
            return
        upstream.settimeout(None)
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        self.server.log.write("tunnel", conn=conn, target=target)
        client = self.connection

        def pump(source, sink):
            try:
                while True:
                    data = source.recv(65536)
                    if not data:
                        break
                    sink.sendall(data)
            except OSError:
                pass
            finally:
                try:
                    sink.shutdown(socket.SHUT_WR)
                except OSError:
                    pass

        back = threading.Thread(target=pump, args=(upstream, client), daemon=True)
        back.start()
        pump(client, upstream)
        back.join()
        upstream.close()

    def reply(self, status, fields):
        body = b"refused\n"
        lines = ["HTTP/1.1 %d %s" % (status, REASONS.get(status, "Refused"))]
        lines += ["%s: %s" % field for field in fields]
        lines += ["Content-Type: text/plain", "Content-Length: %d" % len(body), "", ""]
        try:
            self.wfile.write("\r\n".join(lines).encode("latin-1") + body)
            self.wfile.flush()
        except OSError:
            pass


def digest_params(token):
    """The name=value pairs of a Digest answer (quoted values unquoted)."""
    params = {}
    for piece in token.split(","):
        name, _, value = piece.strip().partition("=")
        value = value.strip()
        if len(value) >= 2 and value[0] == value[-1] == '"':
            value = value[1:-1]
        params[name.strip().lower()] = value
    return params


def digest_matches(server, method, token):
    """Whether a Digest (MD5) answer to one of this proxy's nonces holds the right pair."""
    params = digest_params(token)
    with server.count_lock:
        issued = params.get("nonce") in server.nonces
    if not issued or params.get("username") != server.user:
        return False

    def md5(text):
        return hashlib.md5(text.encode("utf-8")).hexdigest()

    ha1 = md5("%s:%s:%s" % (server.user, params.get("realm", ""), server.password))
    ha2 = md5("%s:%s" % (method, params.get("uri", "")))
    if params.get("qop"):
        expected = md5(":".join([ha1, params["nonce"], params.get("nc", ""), params.get("cnonce", ""),
                                 params["qop"], ha2]))
    else:
        expected = md5("%s:%s:%s" % (ha1, params["nonce"], ha2))
    return expected == params.get("response")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def write_ready(path, port):
    staging = path + ".tmp"
    with open(staging, "w", encoding="utf-8") as out:
        json.dump({"pid": os.getpid(), "port": port}, out)
    os.replace(staging, path)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--refuse", type=int, default=0, help="refuse every request with this status")
    parser.add_argument("--challenge", action="append", default=[], help="scheme offered in the 407 (repeatable)")
    parser.add_argument("--user", default=None)
    parser.add_argument("--password", default=None)
    parser.add_argument("--tunnel", action="store_true", help="let a CONNECT with a matching answer through")
    parser.add_argument("--resolve", action="append", default=[], help="NAME=ADDR for tunnel targets (repeatable)")
    parser.add_argument("--log", default="")
    parser.add_argument("--ready-file", default="")
    args = parser.parse_args(argv)
    if not args.refuse and not args.challenge:
        parser.error("one of --refuse or --challenge is needed")

    server = Server((args.host, args.port), Handler)
    server.refuse = args.refuse
    server.challenges = args.challenge
    server.tunnel = args.tunnel
    server.resolve = dict(entry.partition("=")[::2] for entry in args.resolve)
    server.nonces = set()
    server.user = args.user
    server.password = args.password if args.password is not None else ""
    server.log = Log(args.log)
    server.count_lock = threading.Lock()
    server.connections = 0
    port = server.server_address[1]

    def on_signal(signum, frame):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    server.log.write("start", pid=os.getpid(), port=port)
    if args.ready_file:
        write_ready(args.ready_file, port)
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.server_close()
        if args.ready_file:
            try:
                os.remove(args.ready_file)
            except OSError:
                pass
        server.log.write("exit")
    return 0


if __name__ == "__main__":
    sys.exit(main())
