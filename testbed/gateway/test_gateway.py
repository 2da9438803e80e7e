"""Self-test of the stand-in gateway: runs gateway.py as a process and talks to it with
Python's own ssl and http.client, so the library is not involved."""

import base64
import hashlib
import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
GATEWAY = os.path.join(HERE, "gateway.py")
PKI = None
PKI_DIR = None


def setUpModule():
    global PKI, PKI_DIR
    PKI_DIR = tempfile.TemporaryDirectory()
    PKI = PKI_DIR.name
    subprocess.run([os.path.join(HERE, "make-test-pki"), PKI], check=True)


def tearDownModule():
    PKI_DIR.cleanup()


def wait_for(predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("condition not met within %.1fs" % timeout)


def raw_ecdsa(der, certificate):
    """The client's form of an ECDSA signature: r and s as big-endian halves of the curve's size."""
    from cryptography import x509
    from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
    with open(certificate, "rb") as source:
        half = (x509.load_pem_x509_certificate(source.read()).public_key().curve.key_size + 7) // 8
    r, s = decode_dss_signature(der)
    return r.to_bytes(half, "big") + s.to_bytes(half, "big")


class Gateway:
    def __init__(self, scenario, *extra):
        self.dir = tempfile.TemporaryDirectory()
        self.log = os.path.join(self.dir.name, "gateway.log")
        self.ready = os.path.join(self.dir.name, "ready")
        path = os.path.join(self.dir.name, "scenario.json")
        with open(path, "w", encoding="utf-8") as out:
            json.dump(scenario, out)
        self.proc = subprocess.Popen([sys.executable, GATEWAY, "--cert", os.path.join(PKI, "server.pem"),
                                      "--key", os.path.join(PKI, "server.key"), "--scenario", path,
                                      "--log", self.log, "--ready-file", self.ready] + list(extra))
        self.port = wait_for(self._port)

    def _port(self):
        if self.proc.poll() is not None:
            raise AssertionError("gateway exited with %s" % self.proc.returncode)
        try:
            with open(self.ready, encoding="utf-8") as source:
                return json.load(source)["port"]
        except (OSError, ValueError):
            return None

    def records(self, event=None):
        with open(self.log, encoding="utf-8") as source:
            lines = [json.loads(line) for line in source if line.endswith("\n")]
        return [r for r in lines if event is None or r["event"] == event]

    def client_context(self, max_version=None, cert=None):
        context = ssl.create_default_context(cafile=os.path.join(PKI, "ca.pem"))
        if max_version is not None:
            context.maximum_version = max_version
        if cert is not None:
            context.load_cert_chain(os.path.join(PKI, cert + ".pem"), os.path.join(PKI, cert + ".key"))
        context.set_alpn_protocols(["http/1.1", "h2"])
        return context

    def connect(self, **kw):
        raw = socket.create_connection(("127.0.0.1", self.port))
        return self.client_context(**kw).wrap_socket(raw, server_hostname="vpn.test")

    def request(self, method, path, body=None, headers=None, **kw):
        conn = http.client.HTTPSConnection("vpn.test", self.port, context=self.client_context(**kw))
        conn.sock = self.connect(**kw)
        conn.request(method, path, body=body, headers=headers or {})
        response = conn.getresponse()
        data = response.read()
        conn.close()
        return response, data

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.dir.cleanup()


class GatewayTest(unittest.TestCase):
    def start(self, scenario, *extra):
        gateway = Gateway(scenario, *extra)
        self.addCleanup(gateway.stop)
        return gateway

    def test_tls_versions_and_alpn(self):
        gateway = self.start({})
        for max_version, expected in ((ssl.TLSVersion.TLSv1_2, "TLSv1.2"), (ssl.TLSVersion.TLSv1_3, "TLSv1.3")):
            with gateway.connect(max_version=max_version) as tls:
                self.assertEqual(tls.version(), expected)
                self.assertEqual(tls.selected_alpn_protocol(), "http/1.1")

    def test_rules_answer_in_sequence_and_the_last_answer_repeats(self):
        gateway = self.start({"rules": [
            {"method": "POST", "path": "/", "responses": [{"status": 503}, {"status": 200, "body": "ok"}]},
            {"path_prefix": "/hop", "responses": [{"location": "/hop/{n}"}]},
        ]})
        codes = [gateway.request("POST", "/", body="a=1")[0].status for _ in range(3)]
        self.assertEqual(codes, [503, 200, 200])
        response, _ = gateway.request("GET", "/hop/x")
        self.assertEqual((response.status, response.getheader("Location")), (302, "/hop/1"))
        response, _ = gateway.request("GET", "/hop/1")
        self.assertEqual(response.getheader("Location"), "/hop/2")

    def test_body_contains_list_needs_every_part(self):
        gateway = self.start({"rules": [
            {"body_contains": ["pw=1", "group=2"], "responses": [{"body": "both"}]},
            {"body_contains": "pw=1", "responses": [{"body": "one"}]},
        ], "default": {"status": 404}})
        bodies = [gateway.request("POST", "/", body=body)[1] for body in ("pw=1&group=2", "pw=1&group=1")]
        self.assertEqual(bodies, [b"both", b"one"])
        self.assertEqual(gateway.request("POST", "/", body="group=2")[0].status, 404)

    def test_body_file_is_read_when_asked_for_and_a_missing_one_is_404(self):
        files = tempfile.TemporaryDirectory()
        self.addCleanup(files.cleanup)
        gateway = self.start({"rules": [
            {"path": "/pkg", "responses": [{"body_file": "package.bin"}]},
            {"path": "/none", "responses": [{"body_file": "missing.bin"}]},
        ]}, "--files", files.name)
        # Written after the start: the file is read when the request comes.
        with open(os.path.join(files.name, "package.bin"), "wb") as out:
            out.write(b"\x1f\x8b\x00binary")
        response, data = gateway.request("GET", "/pkg")
        self.assertEqual((response.status, data), (200, b"\x1f\x8b\x00binary"))
        self.assertEqual(response.getheader("Content-Type"), "application/octet-stream")
        self.assertEqual(gateway.request("GET", "/none")[0].status, 404)
        self.assertEqual(len(gateway.records("file_missing")), 1)

    def test_log_keeps_headers_in_order_cookies_and_body(self):
        gateway = self.start({})
        gateway.request("POST", "/auth?x=1", body="<config-auth/>",
                        headers={"X-Aggregate-Auth": "1", "Cookie": "a=1; b=two", "User-Agent": "t"})
        request = gateway.records("request")[0]
        names = [name for name, _ in request["headers"]]
        self.assertLess(names.index("X-Aggregate-Auth"), names.index("Cookie"))
        self.assertLess(names.index("Cookie"), names.index("User-Agent"))
        self.assertEqual(request["cookies"], [["a", "1"], ["b", "two"]])
        self.assertEqual((request["path"], request["query"], request["body"]), ("/auth", "x=1", "<config-auth/>"))
        self.assertEqual(request["tls_version"], "TLSv1.3")

    def test_documents(self):
        gateway = self.start({"rules": [
            {"body_contains": "init", "responses": [{"doc": {"type": "auth-request", "groups": ["A", "B"],
                                                              "selected": "B", "error": {"text": "Login failed."},
                                                              "fields": [{"name": "answer", "type": "password"}]}}]},
            {"responses": [{"doc": {"type": "complete", "session_token": "TOK", "banner": "Welcome", "config": True},
                            "set_cookies": ["sarnelt=TOK; secure", "sarneltc=CFG; secure"]}]},
        ]})
        response, body = gateway.request("POST", "/", body="init")
        self.assertEqual(response.getheader("Content-Type"), "text/xml; charset=utf-8")
        self.assertEqual(response.getheader("X-Lumivance-Version"), "9.12.2")
        root = ET.fromstring(body)
        self.assertEqual(root.get("type"), "auth-request")
        self.assertEqual([o.text for o in root.iter("option")], ["A", "B"])
        self.assertEqual([o.get("selected") for o in root.iter("option")], [None, "true"])
        self.assertEqual(root.find("auth/error").text, "Login failed.")
        self.assertEqual([i.get("name") for i in root.iter("input")], ["username", "password", "answer"])
        response, body = gateway.request("POST", "/", body="reply")
        root = ET.fromstring(body)
        self.assertEqual((root.get("type"), root.find("session-token").text), ("complete", "TOK"))
        self.assertEqual(root.find("auth/banner").text, "Welcome")
        self.assertEqual(response.headers.get_all("Set-Cookie"), ["sarnelt=TOK; secure", "sarneltc=CFG; secure"])

    def test_a_login_can_name_the_users_profile(self):
        gateway = self.start({"rules": [
            {"body_contains": "named", "responses": [{"doc": {"type": "complete", "config": True,
                                                               "profile": "corp.xml", "profile_hash": "AB12"}}]},
            {"responses": [{"doc": {"type": "complete", "config": True}}]}]})
        _, body = gateway.request("POST", "/", body="named")
        manifest = ET.fromstring(body).find("config/vpn-profile-manifest")
        entry = manifest.find("vpn/file")
        self.assertEqual((entry.get("type"), entry.get("service-type")), ("profile", "user"))
        self.assertEqual(entry.find("uri").text, "/CACHE/stc/profiles/corp.xml")
        self.assertEqual(entry.find("hash").text, "AB12")
        _, body = gateway.request("POST", "/", body="plain")
        self.assertIsNone(ET.fromstring(body).find("config/vpn-profile-manifest"))

    def test_a_posture_check_rides_beside_the_form(self):
        gateway = self.start({"rules": [{"responses": [{"doc": {
            "type": "auth-request", "posture": {"base_uri": "/CACHE", "token": "T<1>", "ticket": "K",
                                                "wait_uri": "/CACHE/vornstel/wait.html"}}}]}]})
        _, body = gateway.request("POST", "/", body="init")
        root = ET.fromstring(body)
        posture = root.find("vantlook")
        self.assertEqual([(e.tag, e.text) for e in posture],
                         [("vantlook-base-uri", "/CACHE"), ("vantlook-token", "T<1>"), ("vantlook-ticket", "K"),
                          ("vantlook-wait-uri", "/CACHE/vornstel/wait.html")])
        self.assertIsNone(root.find("auth/vantlook"))

    def test_sso_poll_completes_only_after_the_browser_login_of_that_session(self):
        gateway = self.start({"sso_login_path": "/sso/login", "rules": [
            {"body_contains": "type=\"init\"", "responses": [{"doc": {
                "type": "auth-request", "username": False, "password": False,
                "sso": {"login": "https://vpn.test:{port}/sso/login?session={session}",
                        "hash_algorithms": ["sha256", "sha384"]}}}]},
            {"body_contains": "type=\"auth-poll\"", "sso_signed_in": True,
             "responses": [{"doc": {"type": "complete"}}]},
            {"body_contains": "type=\"auth-poll\"", "responses": [{"doc": {"type": "auth-pending"}}]},
        ]})
        _, body = gateway.request("POST", "/", body='<config-auth type="init"/>')
        root = ET.fromstring(body)
        self.assertEqual(root.find("auth/sso-login").text,
                         "https://vpn.test:%d/sso/login?session={session}" % gateway.port)
        self.assertEqual([e.text for e in root.iter("sso-hash-algorithm")], ["sha256", "sha384"])

        session = "0123456789ABCDEF" * 4
        proof = base64.b64encode(hashlib.sha384(session.encode()).hexdigest().upper().encode()).decode()

        def poll(session_text, proof_text, method="sha384"):
            document = ('<config-auth type="auth-poll"><auth><sso-session>%s</sso-session>'
                        "<sso-session-hash>%s</sso-session-hash><sso-hash-method>%s</sso-hash-method>"
                        "</auth></config-auth>" % (base64.b64encode(session_text.encode()).decode(), proof_text,
                                                    method))
            return ET.fromstring(gateway.request("POST", "/", body=document)[1]).get("type")

        self.assertEqual(poll(session, proof), "auth-pending")
        response, _ = gateway.request("GET", "/sso/login?session=" + proof.replace("=", "%3D"))
        self.assertEqual(response.status, 200)
        self.assertEqual(gateway.records("sso_login")[-1]["session"], proof)
        # A poll whose session does not hash to the signed-in proof stays pending.
        self.assertEqual(poll("F" * 64, proof), "auth-pending")
        self.assertEqual(poll(session, proof, "sha256"), "auth-pending")
        self.assertEqual(poll(session, proof), "complete")

    def test_no_vendor_header_and_content_type_override(self):
        gateway = self.start({"vendor_header": False,
                              "default": {"body": "<html/>", "content_type": "application/octet-stream"}})
        response, body = gateway.request("GET", "/")
        self.assertIsNone(response.getheader("X-Lumivance-Version"))
        self.assertEqual((response.getheader("Content-Type"), body), ("application/octet-stream", b"<html/>"))

    def test_empty_reply_closes_without_a_byte(self):
        gateway = self.start({"default": {"empty": True}})
        with gateway.connect() as tls:
            tls.sendall(b"GET / HTTP/1.1\r\nHost: vpn.test\r\n\r\n")
            self.assertEqual(tls.recv(100), b"")

    def test_delay_is_scaled(self):
        gateway = self.start({"default": {"delay_ms": 60000, "body": "late"}}, "--time-scale", "0.005")
        started = time.monotonic()
        _, body = gateway.request("GET", "/")
        self.assertEqual(body, b"late")
        self.assertGreaterEqual(time.monotonic() - started, 0.25)

    def test_stall_holds_the_request_until_the_client_closes(self):
        gateway = self.start({"default": {"stall": True, "body": "never"}})
        tls = gateway.connect()
        tls.sendall(b"POST / HTTP/1.1\r\nHost: vpn.test\r\nContent-Length: 3\r\n\r\na=1")
        wait_for(lambda: gateway.records("stall") or None)
        tls.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            tls.recv(100)
        self.assertEqual(gateway.records("stall_end"), [])
        tls.close()
        ended = wait_for(lambda: gateway.records("stall_end") or None)
        self.assertTrue(ended[0]["client_closed"])
        self.assertEqual([r["body"] for r in gateway.records("request")], ["a=1"])
        self.assertEqual(gateway.records("reply"), [])

    def test_client_certificate_subject_is_logged(self):
        gateway = self.start({}, "--client-ca", os.path.join(PKI, "client-ca.pem"))
        gateway.request("GET", "/", cert="client")
        self.assertEqual(gateway.records("request")[0]["client_cert"], {"commonName": "Test User"})

    def test_certificate_request_names_the_client_cas(self):
        gateway = self.start({}, "--client-ca", os.path.join(PKI, "other-client-ca.pem"))
        for version in ("-tls1_2", "-tls1_3"):
            result = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % gateway.port, version,
                                     "-servername", "vpn.test"], input="", capture_output=True, text=True,
                                    timeout=30)
            self.assertIn("Acceptable client certificate CA names\nCN = Other Client CA\n", result.stdout)

    def test_rules_can_ask_for_a_client_certificate_or_for_none(self):
        gateway = self.start({"rules": [
            {"name": "user", "client_cert": {"commonName": "Test User"}, "responses": [{"body": "user"}]},
            {"name": "none", "client_cert": None, "responses": [{"body": "none"}]}],
            "default": {"body": "other"}}, "--client-ca", os.path.join(PKI, "client-ca.pem"))
        self.assertEqual(gateway.request("GET", "/", cert="client")[1], b"user")
        self.assertEqual(gateway.request("GET", "/")[1], b"none")
        self.assertEqual(gateway.request("GET", "/", cert="client-ec")[1], b"other")
        self.assertEqual([r["rule"] for r in gateway.records("request")], ["user", "none", "default"])

    def test_second_certificate_must_sign_the_request_with_the_strongest_hash(self):
        gateway = self.start({"rules": [
            {"name": "init", "body_contains": "type=\"init\"",
             "responses": [{"doc": {"type": "auth-request", "username": False, "password": False,
                                    "multi_cert": {"cert_authenticated": True,
                                                   "hash_algorithms": ["sha256", "sha384", "md5"]}}}]},
            {"name": "signed", "multi_cert_signed": True, "responses": [{"doc": {"type": "complete"}}]}],
            "default": {"status": 403}}, "--client-ca", os.path.join(PKI, "client-ca.pem"))
        _, request = gateway.request("POST", "/", body='<config-auth type="init"/>', cert="client")
        self.assertIn(b"<cert-authenticated></cert-authenticated>", request)
        self.assertIn(b"<hash-algorithm>sha384</hash-algorithm>", request)

        def reply(signer, digest, chosen, data=request, der=False):
            with tempfile.TemporaryDirectory() as tmp:
                source = os.path.join(tmp, "data")
                with open(source, "wb") as out:
                    out.write(data)
                signature = subprocess.run(["openssl", "dgst", "-" + digest, "-sign", os.path.join(PKI, signer + ".key"),
                                            source], capture_output=True, check=True).stdout
                if signer == "client-ec" and not der:
                    signature = raw_ecdsa(signature, os.path.join(PKI, signer + ".pem"))
                bag = subprocess.run(["openssl", "crl2pkcs7", "-nocrl", "-certfile", os.path.join(PKI, signer + ".pem"),
                                      "-outform", "DER"], capture_output=True, check=True).stdout
            return ('<config-auth type="auth-reply"><client-cert-chain cert-store="1U">'
                    "<client-cert-sent-via-protocol></client-cert-sent-via-protocol></client-cert-chain>"
                    '<client-cert-chain cert-store="1U"><client-cert cert-format="pkcs7">%s</client-cert>'
                    '<client-cert-auth-signature hash-algorithm-chosen="%s">%s</client-cert-auth-signature>'
                    "</client-cert-chain></config-auth>"
                    % (base64.b64encode(bag).decode(), chosen, base64.b64encode(signature).decode()))

        cases = [
            ("second certificate, strongest hash", reply("client-ec", "sha384", "sha384"), 200, True),
            ("EC signature in DER form", reply("client-ec", "sha384", "sha384", der=True), 403, False),
            ("weaker hash than offered", reply("client-ec", "sha256", "sha256"), 403, False),
            ("signature over other data", reply("client-ec", "sha384", "sha384", request + b" "), 403, False),
            ("the handshake's certificate again", reply("client", "sha384", "sha384"), 403, False),
        ]
        for name, body, status, ok in cases:
            with self.subTest(name):
                response, _ = gateway.request("POST", "/", body=body, cert="client")
                self.assertEqual(response.status, status)
                self.assertEqual(gateway.records("multi_cert")[-1]["ok"], ok)
        self.assertEqual(gateway.records("multi_cert")[0]["subject"], "CN=Test EC User")

    def test_refused_handshake_is_logged(self):
        gateway = self.start({})
        context = ssl.create_default_context(cafile=os.path.join(PKI, "untrusted-ca.pem"))
        with self.assertRaises(ssl.SSLError):
            context.wrap_socket(socket.create_connection(("127.0.0.1", gateway.port)), server_hostname="vpn.test")
        wait_for(lambda: gateway.records("tls_error"))

    def test_bad_scenario_exits_with_status_2(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "s.json")
            with open(path, "w", encoding="utf-8") as out:
                json.dump({"rules": [{"responses": [{"colour": "red"}]}]}, out)
            result = subprocess.run([sys.executable, GATEWAY, "--plain", "--scenario", path],
                                    capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 2)
        self.assertIn("bad scenario", result.stderr)


if __name__ == "__main__":
    unittest.main()
