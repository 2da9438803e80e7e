#!/usr/bin/env python3
"""Stand-in secure gateway: an HTTPS server scripted by a JSON scenario.

Written on its own (Python's ssl and http.server only, nothing shared with the library), so
that a mistake of the library's HTTP or TLS code is not mirrored by its test peer. It serves
TLS 1.2 and 1.3 with ALPN http/1.1 on 127.0.0.1, answers each request by the first scenario
rule that matches it, and logs every request (method, path, headers in order, cookies, body)
and every TLS failure as JSON lines. See README.md for the scenario format.
"""

import argparse
import base64
import binascii
import ctypes
import hashlib
import json
import os
import re
import select
import signal
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit
from xml.sax.saxutils import escape, quoteattr

import multicert

VERSION_HEADER = "X-Lumivance-Version"
AGGREGATE_AUTH_HEADER = "X-Aggregate-Auth"
GATEWAY_VERSION = "9.12.2"


class ScenarioError(Exception):
    pass


# ---------------------------------------------------------------------------------------
# Documents


def _attr(name, value):
    return " %s=%s" % (name, quoteattr(str(value)))


def _auth_request(doc, port):
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n',
             '<config-auth client="vpn" type="auth-request" aggregate-auth-version="2">\n']
    opaque = doc.get("opaque")
    if opaque is not None:
        parts.append('<opaque is-for="sg">')
        for key, value in opaque.items():
            parts.append("<%s>%s</%s>" % (key, escape(str(value)), key))
        parts.append("</opaque>\n")
    posture = doc.get("posture")
    if posture is not None:
        # A posture check before the answers: where the module's files lie, its token and
        # ticket, and the page that tells whether the token is accepted.
        parts.append("<vantlook>\n")
        for key, element in (("base_uri", "vantlook-base-uri"), ("token", "vantlook-token"),
                             ("ticket", "vantlook-ticket"), ("wait_uri", "vantlook-wait-uri")):
            if key in posture:
                parts.append("<%s>%s</%s>\n" % (element, escape(posture[key]), element))
        parts.append("</vantlook>\n")
    multi = doc.get("multi_cert")
    if multi is not None:
        # Multiple-certificate authentication: "cert_authenticated" once the first certificate
        # was taken (TLS handshake or IKE exchange); the hash algorithms the gateway accepts
        # for the second certificate's signature over this document.
        if multi.get("cert_authenticated"):
            parts.append("<cert-authenticated></cert-authenticated>\n")
        parts.append("<multiple-client-cert-request>\n")
        for name in multi.get("hash_algorithms", ["sha256"]):
            parts.append("<hash-algorithm>%s</hash-algorithm>\n" % escape(name))
        parts.append("</multiple-client-cert-request>\n")
    parts.append("<auth%s>\n" % _attr("id", doc.get("id", "main")))
    if "title" in doc:
        parts.append("<title>%s</title>\n" % escape(doc["title"]))
    parts.append("<message>%s</message>\n" % escape(doc.get("message", "Please enter your username and password.")))
    if "ca" in doc:
        # The gateway's certificate authority, offered for enrollment at this address.
        parts.append('<ca status="enabled"%s></ca>\n' % _attr("href", doc["ca"]))
    if "banner" in doc:
        parts.append("<banner>%s</banner>\n" % escape(doc["banner"]))
    sso = doc.get("sso")
    if sso is not None:
        # Browser single sign-on: the login page (its "{session}" takes the client's session
        # hash), the logout page and the hash algorithms the gateway accepts.
        for key, element in (("login", "sso-login"), ("logout", "sso-logout")):
            if key in sso:
                parts.append("<%s>%s</%s>\n" % (element, escape(sso[key].replace("{port}", str(port))), element))
        for name in sso.get("hash_algorithms", []):
            parts.append("<sso-hash-algorithm>%s</sso-hash-algorithm>\n" % escape(name))
    error = doc.get("error")
    if error is not None:
        parts.append('<error%s param1="" param2="">%s</error>\n'
                     % (_attr("id", error.get("id", "51")), escape(error.get("text", "Login failed."))))
    form_attrs = ""
    if "action" in doc:
        form_attrs += _attr("action", doc["action"])
    if "method" in doc:
        form_attrs += _attr("method", doc["method"])
    parts.append("<form%s>\n" % form_attrs)
    if doc.get("username", True):
        parts.append('<input type="text" name="username" label="Username:"></input>\n')
    if doc.get("password", True):
        parts.append('<input type="password" name="password" label="Password:"></input>\n')
    for field in doc.get("fields", []):
        parts.append("<input%s%s%s%s></input>\n" % (
            _attr("type", field.get("type", "text")), _attr("name", field["name"]),
            _attr("label", field.get("label", field["name"] + ":")),
            _attr("value", field["value"]) if "value" in field else ""))
    groups = doc.get("groups")
    if groups:
        parts.append('<select name="group_list" label="GROUP:">\n')
        selected = doc.get("selected", groups[0])
        for group in groups:
            parts.append("<option%s>%s</option>\n" % (' selected="true"' if group == selected else "", escape(group)))
        parts.append("</select>\n")
    parts.append("</form>\n</auth>\n</config-auth>\n")
    return "".join(parts)


def _profile_manifest(doc):
    """The client profile the login names for the user's connection: "profile" its file name,
    "profile_hash" its SHA-1 in hexadecimal (default empty: not checked)."""
    if "profile" not in doc:
        return ""
    return ('<vpn-profile-manifest><vpn rev="1.0"><file type="profile" service-type="user">'
            "<uri>/CACHE/stc/profiles/%s</uri><hash type=\"sha1\">%s</hash></file></vpn></vpn-profile-manifest>"
            % (escape(doc["profile"]), escape(doc.get("profile_hash", ""))))


def _complete(doc):
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n',
             '<config-auth client="vpn" type="complete" aggregate-auth-version="2">\n',
             "<session-id>%s</session-id>\n" % escape(str(doc.get("session_id", "32768"))),
             "<session-token>%s</session-token>\n" % escape(doc.get("session_token", "A1B2C3D4@32768@F00D")),
             '<auth id="success">\n<message id="0" param1="" param2=""></message>\n']
    if "banner" in doc:
        parts.append("<banner>%s</banner>\n" % escape(doc["banner"]))
    parts.append("</auth>\n")
    config = doc.get("config")
    if config is True:
        parts.append('<config client="vpn" type="private"><vpn-base-config>'
                     "<server-cert-hash>%s</server-cert-hash></vpn-base-config>%s</config>\n"
                     % (escape(doc.get("server_cert_hash", "")), _profile_manifest(doc)))
    elif isinstance(config, str):
        parts.append(config + "\n")
    parts.append("</config-auth>\n")
    return "".join(parts)


def render_doc(doc, port=0):
    kind = doc.get("type")
    if kind == "auth-request":
        return _auth_request(doc, port)
    if kind == "complete":
        return _complete(doc)
    if kind in ("hello", "auth-pending"):
        return ('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<config-auth client="vpn" type="%s" aggregate-auth-version="2"></config-auth>\n' % kind)
    raise ScenarioError("unknown document type %r" % kind)


# ---------------------------------------------------------------------------------------
# Scenario


RULE_KEYS = {"method", "path", "path_prefix", "body_contains", "header", "client_cert", "sso_signed_in",
             "multi_cert_signed", "responses", "name"}

# A rule without "client_cert" matches whatever certificate the client sent.
ANY_CLIENT_CERT = object()
RESPONSE_KEYS = {"status", "reason", "headers", "content_type", "body", "body_base64", "body_file", "doc", "set_cookies",
                 "location",
                 "delay_ms", "vendor_header", "aggregate_auth_header", "empty", "close", "stall"}

# A stalled request is held at most this long (seconds), so that a client that never goes
# away cannot keep the stand-in's thread for ever.
STALL_LIMIT_S = 300.0


class Rule:
    def __init__(self, index, spec):
        unknown = set(spec) - RULE_KEYS
        if unknown:
            raise ScenarioError("rule %d: unknown keys %s" % (index, sorted(unknown)))
        self.index = index
        self.name = spec.get("name", "rule%d" % index)
        self.method = spec.get("method")
        self.path = spec.get("path")
        self.path_prefix = spec.get("path_prefix")
        # One substring, or a list of substrings that must all be present.
        contains = spec.get("body_contains")
        self.body_contains = [contains] if isinstance(contains, str) else contains
        self.header = spec.get("header")
        # null: the client sent no certificate; an object: subject fields it must have.
        self.client_cert = spec["client_cert"] if "client_cert" in spec else ANY_CLIENT_CERT
        if self.client_cert is not ANY_CLIENT_CERT and self.client_cert is not None and \
                not isinstance(self.client_cert, dict):
            raise ScenarioError("rule %d: client_cert must be null or an object" % index)
        # true: an auth-poll whose session proof matches a browser login seen on the login
        # path; false: anything else.
        self.sso_signed_in = spec.get("sso_signed_in")
        # true: an auth-reply whose second certificate signed the last multiple-certificate
        # request sent, with the strongest hash it offered; false: anything else.
        self.multi_cert_signed = spec.get("multi_cert_signed")
        self.responses = spec.get("responses")
        if not isinstance(self.responses, list) or not self.responses:
            raise ScenarioError("rule %d: responses must be a non-empty list" % index)
        for response in self.responses:
            check_response(response)
        self.count = 0

    def matches(self, method, path, headers, body, client_cert, signed_in=False, multi_signed=False):
        if self.sso_signed_in is not None and bool(self.sso_signed_in) != signed_in:
            return False
        if self.multi_cert_signed is not None and bool(self.multi_cert_signed) != multi_signed:
            return False
        if self.client_cert is not ANY_CLIENT_CERT:
            if self.client_cert is None or client_cert is None:
                if self.client_cert is not client_cert:
                    return False
            elif any(client_cert.get(k) != v for k, v in self.client_cert.items()):
                return False
        if self.method is not None and self.method != method:
            return False
        if self.path is not None and self.path != path:
            return False
        if self.path_prefix is not None and not path.startswith(self.path_prefix):
            return False
        if self.body_contains is not None and any(part not in body for part in self.body_contains):
            return False
        if self.header is not None:
            name, value = self.header
            if not any(k.lower() == name.lower() and (value is None or v == value) for k, v in headers):
                return False
        return True

    def next_response(self):
        response = self.responses[min(self.count, len(self.responses) - 1)]
        self.count += 1
        return response, self.count


def check_response(response):
    if not isinstance(response, dict):
        raise ScenarioError("a response must be an object")
    unknown = set(response) - RESPONSE_KEYS
    if unknown:
        raise ScenarioError("response: unknown keys %s" % sorted(unknown))
    if "doc" in response:
        render_doc(response["doc"])


class Scenario:
    def __init__(self, spec):
        if not isinstance(spec, dict):
            raise ScenarioError("the scenario must be an object")
        self.name = spec.get("name", "default")
        self.vendor_header = spec.get("vendor_header", True)
        self.rules = [Rule(i, r) for i, r in enumerate(spec.get("rules", []))]
        self.default = spec.get("default", {"doc": {"type": "auth-request"}})
        # The browser's login page: a GET with the client's session hash in "session" marks
        # that session signed in.
        self.sso_login_path = spec.get("sso_login_path")
        self.sso_logins = set()
        # The last multiple-certificate request sent, as its bytes, with its offered hashes.
        self.multi_request = None
        check_response(self.default)
        self.lock = threading.Lock()

    def mark_sso_login(self, session_hash):
        with self.lock:
            self.sso_logins.add(session_hash)

    def sso_poll_signed_in(self, body):
        """Whether body is an auth-poll that proves the session of a browser login: the Base64
        session id, hashed by the named method as upper-case hex and Base64-encoded, is the
        session hash the browser presented on the login path."""
        fields = {}
        for name in ("sso-session", "sso-session-hash", "sso-hash-method"):
            found = re.search(r"<%s>([^<]*)</%s>" % (name, name), body)
            if found is None:
                return False
            fields[name] = found.group(1)
        try:
            session = base64.b64decode(fields["sso-session"], validate=True).decode("ascii")
            digest = hashlib.new(fields["sso-hash-method"], session.encode("ascii")).hexdigest().upper()
        except (binascii.Error, UnicodeDecodeError, ValueError):
            return False
        if not re.fullmatch(r"[0-9A-F]{64}", session):
            return False
        proof = base64.b64encode(digest.encode("ascii")).decode("ascii")
        with self.lock:
            return proof == fields["sso-session-hash"] and proof in self.sso_logins

    def note_multi_request(self, payload, doc):
        multi = doc.get("multi_cert") if doc.get("type") == "auth-request" else None
        if multi is not None:
            with self.lock:
                self.multi_request = (payload, list(multi.get("hash_algorithms", ["sha256"])))

    def pick(self, method, path, headers, body, client_cert=None, peer_der=None, log=None):
        signed_in = self.sso_poll_signed_in(body) if "type=\"auth-poll\"" in body else False
        multi_signed = False
        if "client-cert-auth-signature" in body:
            with self.lock:
                request = self.multi_request
            verdict = multicert.verify_reply(body, request, peer_der)
            multi_signed = verdict["ok"]
            if log is not None:
                log.write("multi_cert", **verdict)
        with self.lock:
            for rule in self.rules:
                if rule.matches(method, path, headers, body, client_cert, signed_in, multi_signed):
                    response, n = rule.next_response()
                    return rule.name, response, n
            return "default", self.default, 1


# ---------------------------------------------------------------------------------------
# Server


class Log:
    def __init__(self, path):
        self.start = time.monotonic()
        self.lock = threading.Lock()
        self.out = None
        if path == "-":
            self.out = sys.stdout
        elif path:
            self.out = open(path, "a", encoding="utf-8")

    def write(self, event, **fields):
        if self.out is None:
            return
        record = {"t": round(time.monotonic() - self.start, 4), "event": event}
        record.update(fields)
        with self.lock:
            self.out.write(json.dumps(record) + "\n")
            self.out.flush()


def parse_cookies(headers):
    cookies = []
    for name, value in headers:
        if name.lower() != "cookie":
            continue
        for part in value.split(";"):
            part = part.strip()
            if not part:
                continue
            key, _, val = part.partition("=")
            cookies.append([key, val])
    return cookies


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "StandInGateway"
    sys_version = ""

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def _serve(self):
        server = self.server
        length = int(self.headers.get("Content-Length", "0") or "0")
        raw_body = self.rfile.read(length) if length > 0 else b""
        body = raw_body.decode("utf-8", "replace")
        split = urlsplit(self.path)
        headers = [[k, v] for k, v in self.headers.items()]
        tls = {}
        client_cert = None
        peer_der = None
        if isinstance(self.connection, ssl.SSLSocket):
            peer_der = self.connection.getpeercert(binary_form=True)
            peer = self.connection.getpeercert()
            client_cert = dict(x[0] for x in peer["subject"]) if peer else None
            tls = {"tls_version": self.connection.version(),
                   "alpn": self.connection.selected_alpn_protocol(),
                   "client_cert": client_cert}
        scenario = server.scenario
        if scenario.sso_login_path is not None and self.command == "GET" and split.path == scenario.sso_login_path:
            self._sso_login(split.query)
            return
        rule_name, response, n = scenario.pick(self.command, split.path, headers, body, client_cert, peer_der,
                                               server.log)
        server.log.write("request", conn=self.conn_id, method=self.command, path=split.path, query=split.query,
                         version=self.request_version, headers=headers, cookies=parse_cookies(headers), body=body,
                         rule=rule_name, match=n, **tls)

        delay = response.get("delay_ms", 0) * server.time_scale / 1000.0
        if delay > 0:
            time.sleep(delay)
        if response.get("stall"):
            self._stall()
            return
        if response.get("empty"):
            # No answer at all: the connection closes under the client.
            self.close_connection = True
            server.log.write("reply", conn=self.conn_id, empty=True)
            return

        status = int(response.get("status", 302 if "location" in response else 200))
        payload = b""
        content_type = response.get("content_type")
        if "doc" in response:
            payload = render_doc(response["doc"], server.server_address[1]).encode("utf-8")
            scenario.note_multi_request(payload, response["doc"])
            content_type = content_type if content_type is not None else "text/xml; charset=utf-8"
        elif "body" in response:
            payload = response["body"].encode("utf-8")
            content_type = content_type if content_type is not None else "text/html; charset=utf-8"
        elif "body_base64" in response:
            payload = base64.b64decode(response["body_base64"])
            content_type = content_type if content_type is not None else "application/octet-stream"
        elif "body_file" in response:
            # A package or posture file, read when it is asked for (tests sign them first).
            path = os.path.join(server.files_dir, response["body_file"])
            try:
                with open(path, "rb") as source:
                    payload = source.read()
                content_type = content_type if content_type is not None else "application/octet-stream"
            except OSError as error:
                server.log.write("file_missing", conn=self.conn_id, path=path, error=str(error))
                status, content_type = 404, "text/html; charset=utf-8"
        self.send_response_only(status, response.get("reason"))
        self.send_header("Date", self.date_time_string())
        if response.get("vendor_header", server.scenario.vendor_header):
            self.send_header(VERSION_HEADER, GATEWAY_VERSION)
        if response.get("aggregate_auth_header"):
            self.send_header(AGGREGATE_AUTH_HEADER, str(response["aggregate_auth_header"]))
        if content_type:
            self.send_header("Content-Type", content_type)
        if "location" in response:
            self.send_header("Location", response["location"].replace("{n}", str(n)))
        for cookie in response.get("set_cookies", []):
            self.send_header("Set-Cookie", cookie)
        for name, value in response.get("headers", []):
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        if response.get("close") or self.close_connection:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(payload)
        self.wfile.flush()
        server.log.write("reply", conn=self.conn_id, status=status, length=len(payload))

    def _stall(self):
        # No answer: the request is held until the client gives up on it and closes the
        # connection (or the stand-in stops). The log tells how long it was held.
        self.close_connection = True
        server = self.server
        server.log.write("stall", conn=self.conn_id)
        started = time.monotonic()
        closed = False
        while not server.stopping.is_set() and time.monotonic() - started < STALL_LIMIT_S:
            readable, _, _ = select.select([self.connection], [], [], 0.05)
            if not readable:
                continue
            try:
                data = self.connection.recv(4096)
            except ssl.SSLWantReadError:
                continue
            except (ssl.SSLError, OSError):
                data = b""
            if not data:
                closed = True
                break
        server.log.write("stall_end", conn=self.conn_id, client_closed=closed,
                         held_ms=int((time.monotonic() - started) * 1000))

    def _sso_login(self, query):
        # The raw query value, percent-decoded only: "+" in a Base64 text stays "+".
        session = ""
        for part in query.split("&"):
            key, _, value = part.partition("=")
            if key == "session":
                session = unquote(value)
        if session:
            self.server.scenario.mark_sso_login(session)
        self.server.log.write("sso_login", conn=self.conn_id, session=session)
        payload = b"Signed in." if session else b"No session."
        self.send_response_only(200 if session else 400)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)
        self.wfile.flush()
        self.server.log.write("reply", conn=self.conn_id, status=200 if session else 400, length=len(payload))

    do_GET = _serve
    do_POST = _serve
    do_HEAD = _serve
    do_PUT = _serve
    do_DELETE = _serve


class GatewayServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, scenario, log, tls_context, time_scale, accept_delay=0.0):
        self.accept_delay = accept_delay
        self.scenario = scenario
        self.log = log
        self.tls_context = tls_context
        self.time_scale = time_scale
        self.conn_count = 0
        self.conn_lock = threading.Lock()
        self.stopping = threading.Event()
        super().__init__(address, Handler)

    def finish_request(self, request, client_address):
        # Runs on the connection's own thread, so a slow or failed handshake holds up no one.
        with self.conn_lock:
            self.conn_count += 1
            conn_id = self.conn_count
        self.log.write("accept", conn=conn_id, peer_port=client_address[1])
        if self.accept_delay > 0:
            time.sleep(self.accept_delay)
        # Headers and body leave in separate writes: without this the body waits for the
        # client's delayed acknowledgement (~40 ms), a stall of the stand-in, not the client.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.tls_context is not None:
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as error:
                self.log.write("tls_error", conn=conn_id, error=str(error))
                return
            self.log.write("tls", conn=conn_id, version=request.version(), cipher=request.cipher()[0],
                           alpn=request.selected_alpn_protocol())
        handler = self.RequestHandlerClass.__new__(self.RequestHandlerClass)
        handler.conn_id = conn_id
        try:
            handler.__init__(request, client_address, self)
        except (ssl.SSLError, OSError) as error:
            self.log.write("connection_error", conn=conn_id, error=str(error))
        self.log.write("close", conn=conn_id)

    def shutdown_request(self, request):
        try:
            request.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        request.close()


def name_client_cas(context, ca_file):
    """Names the CAs of ca_file in the server's certificate request, as a gateway does: a client
    then offers only a certificate one of them issued. Python's ssl module has no call for this,
    so OpenSSL's own is called on the context's SSL_CTX, whose pointer follows the object
    header. The pointer is checked against the verify mode before it is used."""
    libssl = ctypes.CDLL("libssl.so.3")
    libssl.SSL_CTX_get_verify_mode.argtypes = [ctypes.c_void_p]
    libssl.SSL_CTX_get_verify_mode.restype = ctypes.c_int
    libssl.SSL_load_client_CA_file.argtypes = [ctypes.c_char_p]
    libssl.SSL_load_client_CA_file.restype = ctypes.c_void_p
    libssl.SSL_CTX_set_client_CA_list.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    libssl.SSL_CTX_set_client_CA_list.restype = None
    header = ctypes.sizeof(ctypes.c_ssize_t) + ctypes.sizeof(ctypes.c_void_p)
    ctx = ctypes.c_void_p.from_address(id(context) + header).value

    def mode():
        return libssl.SSL_CTX_get_verify_mode(ctx) & 3

    verified = False
    if ctx:
        context.verify_mode = ssl.CERT_REQUIRED
        verified = mode() == 3
        context.verify_mode = ssl.CERT_OPTIONAL
        verified = verified and mode() == 1
    if not verified:
        raise ScenarioError("cannot name the client CAs on this Python's ssl contexts")
    names = libssl.SSL_load_client_CA_file(os.fsencode(ca_file))
    if not names:
        raise ScenarioError("no CA names in %s" % ca_file)
    libssl.SSL_CTX_set_client_CA_list(ctx, names)  # the context takes the list over


def make_tls_context(args):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.maximum_version = {"1.2": ssl.TLSVersion.TLSv1_2, "1.3": ssl.TLSVersion.TLSv1_3}[args.tls_max]
    context.set_alpn_protocols(["http/1.1"])
    context.load_cert_chain(args.cert, args.key)
    if args.client_ca:
        context.load_verify_locations(args.client_ca)
        name_client_cas(context, args.client_ca)  # leaves the mode optional
        context.verify_mode = ssl.CERT_REQUIRED if args.require_client_cert else ssl.CERT_OPTIONAL
    return context


def write_ready(path, port):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as out:
        json.dump({"pid": os.getpid(), "port": port}, out)
    os.replace(tmp, path)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (127.0.0.0/8 in a test)")
    parser.add_argument("--port", type=int, default=0, help="port on the address; 0 picks a free one")
    parser.add_argument("--accept-delay-ms", type=float, default=0.0,
                        help="wait this long (times --time-scale) after accepting, before the handshake")
    parser.add_argument("--cert", help="PEM certificate chain of the server")
    parser.add_argument("--key", help="PEM private key of the server")
    parser.add_argument("--client-ca", help="PEM CA file: ask for a client certificate issued by it (named in the request)")
    parser.add_argument("--require-client-cert", action="store_true",
                        help="with --client-ca: refuse the TLS handshake of a client that offers none")
    parser.add_argument("--plain", action="store_true", help="serve plain HTTP (captive portal)")
    parser.add_argument("--tls-max", choices=("1.2", "1.3"), default="1.3")
    parser.add_argument("--scenario", help="JSON scenario file")
    parser.add_argument("--log", help="JSON-lines log file, '-' for standard output")
    parser.add_argument("--ready-file", help="written once listening: {pid, port}")
    parser.add_argument("--time-scale", type=float, default=1.0, help="multiplies every delay_ms")
    parser.add_argument("--files", help="folder of the body_file responses (default: the scenario's folder)")
    args = parser.parse_args(argv)

    try:
        spec = {}
        if args.scenario:
            with open(args.scenario, encoding="utf-8") as source:
                spec = json.load(source)
        scenario = Scenario(spec)
        if not args.plain and not (args.cert and args.key):
            raise ScenarioError("--cert and --key are needed unless --plain")
        tls_context = None if args.plain else make_tls_context(args)
    except (OSError, ValueError, ScenarioError, ssl.SSLError) as error:
        print("gateway: bad scenario: %s" % error, file=sys.stderr)
        return 2

    log = Log(args.log)
    server = GatewayServer((args.host, args.port), scenario, log, tls_context, args.time_scale,
                           args.accept_delay_ms * args.time_scale / 1000.0)
    server.files_dir = args.files or (os.path.dirname(os.path.abspath(args.scenario)) if args.scenario else os.getcwd())
    port = server.server_address[1]
    log.write("start", pid=os.getpid(), scenario=scenario.name, port=port, tls=not args.plain)

    stop = threading.Event()

    def on_signal(signum, frame):
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    if args.ready_file:
        write_ready(args.ready_file, port)
    stop.wait()
    server.stopping.set()
    server.shutdown()
    server.server_close()
    if args.ready_file:
        try:
            os.remove(args.ready_file)
        except OSError:
            pass
    log.write("exit")
    return 0


if __name__ == "__main__":
    sys.exit(main())
