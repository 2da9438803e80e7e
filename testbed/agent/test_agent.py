"""Self-test of the stand-in agent.

Starts agent.py on a free port with a scenario written by each test and drives it
with a small raw-socket client that has its own encoding of the wire (written
here, not taken from the agent), so that the agent is checked against the wire
format rather than against itself.
"""

import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from cryptography.hazmat.primitives import padding as sym_padding
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

HERE = os.path.dirname(os.path.abspath(__file__))
AGENT = os.path.join(HERE, "agent.py")
RUN_IN_NETNS = os.path.join(os.path.dirname(HERE), "run-in-netns")
DEADLINE_S = 20.0
GENERAL = 0xFFFFFFFFFFFFFFFF

# The client's own view of the wire: little-endian header, big-endian attribute words.
HDR = struct.Struct("<4sHHQIIBB")


def tlv(t, data):
    return struct.pack(">HH", t, len(data)) + data


def tv(t, value):
    return struct.pack(">HH", t | 0x8000, value)


def u32(v):
    return struct.pack("<I", v)


def parse_attrs(payload):
    out = []
    i = 0
    while i < len(payload):
        if len(payload) - i < 4:
            raise ValueError("stray bytes")
        w, v = struct.unpack_from(">HH", payload, i)
        if w & 0x8000:
            out.append((w & 0x7FFF, True, v))
            i += 4
        else:
            if len(payload) - i - 4 < v:
                raise ValueError("attribute runs past the end")
            out.append((w, False, payload[i + 4:i + 4 + v]))
            i += 4 + v
    return out


def values(attrs, t):
    return [v for (at, _, v) in attrs if at == t]


def one(attrs, t):
    vs = values(attrs, t)
    if len(vs) != 1:
        raise AssertionError("attribute %d occurs %d times in %r" % (t, len(vs), attrs))
    return vs[0]


class Frame:
    def __init__(self, raw):
        (self.magic, self.hl, self.pl, self.cookie, self.rid, self.tid, self.tb,
         self.id) = HDR.unpack_from(raw, 0)
        self.raw = raw
        self.payload = raw[self.hl:]

    @property
    def type(self):
        return self.tb & 0x1F

    @property
    def response(self):
        return bool(self.tb & 0x80)

    @property
    def attrs(self):
        return parse_attrs(self.payload)


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE_S)
        self.buf = b""
        self.chunks = 0

    def close(self):
        self.sock.close()

    def send(self, msg_id, msg_type, body=b"", cookie=0, rid=0, tid=0, response=False):
        tb = msg_type | (0x80 if response else 0)
        self.sock.sendall(HDR.pack(b"ONRZ", 26, len(body), cookie, rid, tid, tb, msg_id) + body)

    def negotiate(self, bitmap=5405, app=b"cli"):
        self.send(0, 5, tlv(1, u32(bitmap)) + tlv(2, app + b"\0") + tlv(4, struct.pack("<i", 4242))
                  + tlv(5, u32(0)))

    def _fill(self, n):
        while len(self.buf) < n:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError("agent closed the connection with %d bytes pending" % len(self.buf))
            self.chunks += 1
            self.buf += data

    def read_bytes(self, n):
        self._fill(n)
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def frame(self):
        self._fill(26)
        hl, pl = struct.unpack_from("<HH", self.buf, 4)
        return Frame(self.read_bytes(hl + pl))

    def frame_of(self, msg_id):
        """Reads frames until one of the id arrives; returns it."""
        while True:
            f = self.frame()
            if f.id == msg_id:
                return f

    def expect_eof(self):
        while True:
            data = self.sock.recv(65536)
            if not data:
                return
            self.buf += data


def wait_for(predicate, what, deadline_s=DEADLINE_S):
    end = time.monotonic() + deadline_s
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.01)


class AgentProcess:
    def __init__(self, scenario, time_scale=1.0, extra_args=()):
        self.dir = tempfile.mkdtemp(prefix="agent-test-")
        self.scenario = os.path.join(self.dir, "scenario.json")
        self.log = os.path.join(self.dir, "agent.log")
        self.ready = os.path.join(self.dir, "ready.json")
        with open(self.scenario, "w") as f:
            json.dump(scenario, f)
        self.proc = subprocess.Popen(
            [sys.executable, AGENT, "--port", "0", "--scenario", self.scenario, "--log", self.log,
             "--ready-file", self.ready, "--time-scale", str(time_scale), *extra_args],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        info = wait_for(self._ready_info, "the agent's ready file")
        self.port = info["port"]

    def _ready_info(self):
        if self.proc.poll() is not None:
            raise AssertionError("agent exited: %s" % self.proc.stderr.read().decode())
        try:
            with open(self.ready) as f:
                return json.load(f)
        except (FileNotFoundError, ValueError):
            return None

    def events(self, name=None):
        try:
            with open(self.log) as f:
                lines = [line for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []
        recs = []
        for line in lines:
            try:
                recs.append(json.loads(line))
            except ValueError:
                # A record the agent is still writing (a long one goes out in pieces).
                continue
        return [r for r in recs if name is None or r["event"] == name]

    def wait_event(self, name, pred=lambda r: True):
        return wait_for(lambda: next((r for r in self.events(name) if pred(r)), None),
                        "log event " + name)

    def connect(self):
        return Client(self.port)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=DEADLINE_S)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class AgentTestCase(unittest.TestCase):
    def start(self, scenario, **kw):
        agent = AgentProcess(scenario, **kw)
        self.addCleanup(agent.stop)
        return agent

    def connect(self, agent):
        c = agent.connect()
        self.addCleanup(c.close)
        return c


class Negotiation(AgentTestCase):
    def test_answer_carries_the_scenario_grant_policy_and_counts(self):
        agent = self.start({"negotiation": {"grant": 1305, "policy": 6, "same_app_count": 2,
                                            "application": "gui"}})
        c = self.connect(agent)
        c.negotiate(5405)
        f = c.frame()
        self.assertEqual((f.magic, f.hl, f.id, f.type, f.response, f.cookie), (b"ONRZ", 26, 0, 5, False, 0))
        self.assertEqual(f.attrs, [(1, False, u32(1305)), (3, True, 0), (2, False, b"gui\0"),
                                   (6, False, u32(6)), (7, False, u32(2))])
        # 1305 holds no bit 12: no key exchange follows, the state answer comes next.
        c.send(15, 4, cookie=GENERAL, rid=1)
        self.assertEqual(c.frame().id, 15)
        rec = agent.wait_event("negotiation")
        self.assertEqual((rec["requested"], rec["application"], rec["pid"]), (5405, "cli", 4242))

    def test_default_grant_is_the_request_and_the_key_exchange_scope_follows_it(self):
        agent = self.start({})
        for bitmap, scope in ((5405, 0), (7449, 1)):
            with self.subTest(bitmap=bitmap):
                c = self.connect(agent)
                c.negotiate(bitmap)
                answer = c.frame()
                self.assertEqual(one(answer.attrs, 1), u32(bitmap))
                self.assertEqual(values(answer.attrs, 2), [])     # no name when none is configured
                ke = c.frame()
                self.assertEqual((ke.id, ke.type, ke.response, ke.cookie), (29, 12, False, GENERAL))
                self.assertEqual(one(ke.attrs, 3), scope)
                c.close()

    def test_other_application_notices_follow_the_answer(self):
        agent = self.start({"negotiation": {"grant": 1305, "notifications": [
            {"bitmap": 5405, "application": "gui"}, {"bitmap": 0, "application": "mgmt"}]}})
        c = self.connect(agent)
        c.negotiate(1305)
        self.assertEqual(one(c.frame().attrs, 3), 0)
        for bitmap, app in ((5405, b"gui\0"), (0, b"mgmt\0")):
            n = c.frame()
            self.assertEqual((n.id, one(n.attrs, 3), one(n.attrs, 1), one(n.attrs, 2)),
                             (0, 1, u32(bitmap), app))


def aes_ecb(key, data, decrypt=False):
    c = Cipher(algorithms.AES(key), modes.ECB())
    op = c.decryptor() if decrypt else c.encryptor()
    return op.update(data) + op.finalize()


def client_protect(ref, key, plain):
    p = sym_padding.PKCS7(128).padder()
    ct = aes_ecb(key, p.update(plain) + p.finalize())
    size = len(plain) + 16
    return struct.pack("<III", ref, size, len(ct)) + bytes(16) + ct + bytes(size - len(ct))


def client_unprotect(key, record):
    ref, size, clen = struct.unpack_from("<III", record, 0)
    assert len(record) == 28 + size, (len(record), size)
    padded = aes_ecb(key, record[28:28 + clen], decrypt=True)
    u = sym_padding.PKCS7(128).unpadder()
    return ref, u.update(padded) + u.finalize()


class KeyExchange(AgentTestCase):
    def test_public_key_is_rsa2048_der_and_the_answer_is_decrypted_and_kept(self):
        agent = self.start({"pushes": [
            {"at": "after_key_exchange", "kind": "raw", "msg_id": 19,
             "attrs": [{"type": 1, "str": "secret", "protected": True}, {"type": 2, "inline": 7}]}]})
        c = self.connect(agent)
        c.negotiate(5405)
        c.frame()
        ke = c.frame_of(29)
        der = one(ke.attrs, 1)
        pub = serialization.load_der_public_key(der)
        self.assertIsInstance(pub, rsa.RSAPublicKey)
        self.assertEqual((pub.key_size, pub.public_numbers().e), (2048, 65537))
        # PKCS#1 RSAPublicKey, not SubjectPublicKeyInfo.
        self.assertEqual(der, pub.public_bytes(serialization.Encoding.DER,
                                               serialization.PublicFormat.PKCS1))

        ref, key = 0x0A0B0C0D, os.urandom(32)
        blob = pub.encrypt(u32(ref) + key, padding.PKCS1v15())
        self.assertEqual(len(blob), 256)
        c.send(29, 12, tlv(2, blob) + tv(3, 0), cookie=ke.cookie, rid=ke.rid, tid=ke.tid, response=True)
        rec = agent.wait_event("key_exchange")
        self.assertTrue(rec["ok"], rec)
        self.assertEqual((rec["key_ref"], rec["scope_matches"]), (ref, True))
        agent.wait_event("response_matched", lambda r: r["request_id"] == ke.rid)

        # The agent protects with the client's key ...
        data = c.frame_of(19)
        got_ref, plain = client_unprotect(key, one(data.attrs, 1))
        self.assertEqual((got_ref, plain), (ref, b"secret\0"))
        self.assertEqual(one(data.attrs, 2), 7)      # inline values stay as they are unless asked
        # ... and reads what the client protected with it.
        c.send(24, 12, tlv(1, client_protect(ref, key, b"hunter2\0")), cookie=GENERAL, rid=5)
        rec = agent.wait_event("recv", lambda r: r["id"] == 24)
        self.assertEqual(rec["attrs"][0]["plain_hex"], b"hunter2\0".hex())

    def test_a_bad_answer_is_logged_as_failed(self):
        agent = self.start({})
        c = self.connect(agent)
        c.negotiate(5405)
        ke = c.frame_of(29)
        c.send(29, 12, tlv(2, bytes(100)) + tv(3, 0), cookie=ke.cookie, rid=ke.rid, response=True)
        rec = agent.wait_event("key_exchange")
        self.assertFalse(rec["ok"])


STATE = {"session_state": 1, "substate": 0, "active_tunnel_index": 0, "net_env": 32,
         "net_ctrl": 2, "net_type": 1, "mgmt_host": "mgmt.example.test", "qp_browser": True,
         "tunnels": [{"state": 1, "protocol_version": 2, "cipher": 3, "compression": 1},
                     {"state": 4, "protocol_version": 1, "cipher": 1, "compression": 2}]}


class Requests(AgentTestCase):
    def test_state_request_is_answered_as_its_response(self):
        agent = self.start({"negotiation": {"grant": 1305}, "state": STATE})
        c = self.connect(agent)
        c.negotiate(1305)
        c.frame()
        c.send(15, 4, cookie=GENERAL, rid=7)
        f = c.frame()
        self.assertEqual((f.id, f.tb, f.cookie, f.rid, f.tid), (15, 0x84, GENERAL, 7, 1))
        a = f.attrs
        self.assertEqual(one(a, 1), u32(1))
        self.assertEqual(one(a, 2), u32(2))              # tunnel count from the list
        self.assertEqual(values(a, 4), [u32(1), u32(4)])
        self.assertEqual(values(a, 7), [u32(1), u32(2)])
        self.assertEqual((one(a, 9), one(a, 10), one(a, 14)), (u32(32), u32(2), u32(0)))
        self.assertEqual(one(a, 18), b"mgmt.example.test\0")
        self.assertEqual(one(a, 19), b"\x01")

    def test_answers_go_out_as_notices_when_asked(self):
        agent = self.start({"reply_as": "notice"})
        c = self.connect(agent)
        for msg_id, msg_type in ((15, 4), (16, 8)):
            c.send(msg_id, msg_type, cookie=GENERAL, rid=5)
            f = c.frame()
            self.assertEqual((f.id, f.tb, f.cookie, f.rid, f.tid), (msg_id, msg_type, 0, 0, 0))

    def test_session_info_request_is_answered_with_records(self):
        agent = self.start({"session_info": {
            "sg_host": "vpn.example.test", "proxy_port": 8080, "operating_mode": 9,
            "secure_routes_v4": ["10.0.0.0/8", "192.168.0.0/16"], "secure_routes_v6": ["fd00::/8"],
            "dyn_secure_routes_v4": [{"route": "203.0.113.0/24", "host": "intra.example.test"}],
            "fw_rules": [{"interface": 2, "permission": 1, "protocol": 1, "dst_ports": [443, 443],
                          "dst": "10.1.0.0", "prefix": 16}],
            "scope": 1}})
        c = self.connect(agent)
        c.send(16, 8, cookie=GENERAL, rid=3)
        f = c.frame()
        self.assertEqual((f.id, f.tb, f.rid), (16, 0x88, 3))
        a = f.attrs
        self.assertEqual(one(a, 4), b"vpn.example.test\0")
        self.assertEqual((one(a, 7), one(a, 24), one(a, 35)), (8080, u32(9), 1))
        self.assertEqual(values(a, 10), [bytes([10]) + bytes(15) + b"\x00\x08",
                                         bytes([192, 168]) + bytes(14) + b"\x00\x10"])
        self.assertEqual(one(a, 11), bytes([0xFD]) + bytes(15) + b"\x01\x08")
        dyn = one(a, 12)
        self.assertEqual((len(dyn), dyn[:3], dyn[16:18], dyn[18:37]),
                         (118, bytes([203, 0, 113]), b"\x00\x18", b"intra.example.test\0"))
        fw = one(a, 29)
        self.assertEqual(len(fw), 88)
        self.assertEqual(struct.unpack_from("<IIIHHHH", fw, 0), (2, 1, 1, 0, 65535, 443, 443))
        self.assertEqual((fw[20:29], struct.unpack_from("<I", fw, 84)[0]), (b"10.1.0.0\0", 16))

    def test_disconnect_pushes_disconnecting_then_disconnected(self):
        agent = self.start({"state": {"session_state": 1, "substate": 0}})
        c = self.connect(agent)
        c.send(11, 6)
        for expected in (3, 4):
            f = c.frame()
            self.assertEqual((f.id, f.tb, f.cookie), (15, 4, 0))
            self.assertEqual(one(f.attrs, 1), u32(expected))
        # The mirror follows: a later request reports Disconnected.
        c.send(15, 4, cookie=GENERAL, rid=9)
        self.assertEqual(one(c.frame().attrs, 1), u32(4))

    def test_reset_statistics_sends_zeroed_counters_in_key_order(self):
        agent = self.start({"statistics": {"counters": [[2, 7, 2, 50], [1, 7, 21, 9], [2, 7, 1, 40]]}})
        c = self.connect(agent)
        c.send(10, 6)
        f = c.frame()
        self.assertEqual((f.id, f.type), (4, 8))
        recs = one(f.attrs, 1)
        self.assertEqual(len(recs), 48)
        keys = [struct.unpack_from("<IIQ", recs, i)[0] for i in range(0, 48, 16)]
        vals = [struct.unpack_from("<IIQ", recs, i)[2] for i in range(0, 48, 16)]
        self.assertEqual(keys, [0x01070015, 0x02070001, 0x02070002])
        self.assertEqual(vals, [0, 0, 0])

    def test_incapable_and_acknowledgement_answers(self):
        agent = self.start({"incapable_for": [15], "auto_ack": {"17": 0}})
        c = self.connect(agent)
        c.send(15, 4, cookie=GENERAL, rid=11)
        f = c.frame()
        self.assertEqual((f.id, f.tb, f.rid, f.tid, one(f.attrs, 1)), (12, 0x80, 11, 1, u32(15)))
        c.send(17, 7, tlv(1, u32(0)), cookie=GENERAL, rid=12)
        f = c.frame()
        self.assertEqual((f.id, f.tb, f.rid, one(f.attrs, 1)), (18, 0x80, 12, u32(0)))

    def test_a_new_client_is_served_after_one_disconnects(self):
        agent = self.start({})
        first = self.connect(agent)
        first.close()
        agent.wait_event("close", lambda r: r["conn"] == 1)
        second = self.connect(agent)
        second.send(15, 4, cookie=GENERAL, rid=1)
        f = second.frame()
        self.assertEqual((f.id, f.tid), (15, 2))


class Pushes(AgentTestCase):
    def test_each_push_kind_reaches_the_client(self):
        after = "after_first_state_request"
        agent = self.start({"pushes": [
            {"at": after, "kind": "state", "state": {"session_state": 0, "substate": 512}},
            {"at": after, "kind": "statistics", "counters": [[2, 7, 5, 77]]},
            {"at": after, "kind": "user_message", "message_type": 2, "text": "Hello %1",
             "args": ["you"]},
            {"at": after, "kind": "user_message", "message_type": 9,
             "parts": [["A", True], {"text": "B"}]},
            {"at": after, "kind": "terminate", "reason": 7, "delay_limit_ms": 3000},
            {"at": after, "kind": "connect_failure", "reason": 5},
            {"at": after, "kind": "local_lan"},
            {"at": after, "kind": "proxy_request", "server": "proxy.example.test",
             "realm": "corp", "scheme": "NTLM"},
            {"at": after, "kind": "host_selection"},
            {"at": after, "kind": "api_connect"},
            {"at": after, "kind": "cert_expiry", "thumbprint": "AB12"},
            {"at": after, "kind": "unmatched_response"},
            # The closing message waits for the client's local-LAN answer.
            {"at": "on_message:7", "kind": "closing", "exit_status": 3},
        ]})
        c = self.connect(agent)
        c.send(15, 4, cookie=GENERAL, rid=1)
        self.assertEqual(c.frame().rid, 1)

        f = c.frame()
        self.assertEqual((f.id, f.cookie, f.response, one(f.attrs, 1), one(f.attrs, 14)),
                         (15, 0, False, u32(0), u32(512)))
        f = c.frame()
        self.assertEqual((f.id, f.type, one(f.attrs, 1)), (4, 8, struct.pack("<IIQ", 0x02070005, 0, 77)))
        f = c.frame()
        self.assertEqual((f.id, f.type), (5, 3))
        self.assertEqual(f.attrs, [(1, True, 2), (2, False, b"Hello %1\0"), (3, False, b"you\0"), (4, True, 1)])
        f = c.frame()
        self.assertEqual(f.attrs, [(1, True, 9), (5, False, b"A\0"), (6, True, 1), (5, False, b"B\0"),
                                   (6, True, 0), (7, True, 2)])
        f = c.frame()
        self.assertEqual((f.id, f.type, f.attrs), (8, 3, [(1, True, 7), (2, False, struct.pack("<Q", 3000))]))
        f = c.frame()
        self.assertEqual((f.id, f.type, f.attrs), (30, 3, [(1, False, u32(5))]))

        lan = c.frame()
        self.assertEqual((lan.id, lan.tb, lan.cookie, lan.attrs), (7, 12, GENERAL, []))
        self.assertNotEqual(lan.rid, 0)
        c.send(7, 12, tv(1, 1), cookie=lan.cookie, rid=lan.rid, tid=lan.tid, response=True)
        proxy = c.frame()
        self.assertEqual((proxy.id, proxy.tb, one(proxy.attrs, 1), one(proxy.attrs, 2), one(proxy.attrs, 3)),
                         (6, 12, b"proxy.example.test\0", b"corp\0", b"NTLM\0"))
        hs = c.frame()
        self.assertEqual((hs.id, hs.tb, hs.cookie), (22, 12, GENERAL))
        f = c.frame()
        self.assertEqual((f.id, f.type, f.cookie, f.attrs), (20, 12, 0, []))
        f = c.frame()
        self.assertEqual((f.id, one(f.attrs, 1)), (34, b"AB12\0"))
        f = c.frame()
        self.assertEqual((f.id, f.tb, f.cookie, f.rid), (15, 0x84, GENERAL, 0x7FFFFFF0))
        f = c.frame()
        self.assertEqual((f.id, f.type, f.attrs), (13, 5, [(1, False, struct.pack("<i", 3))]))
        c.expect_eof()                    # the agent closes after its closing message
        rec = agent.wait_event("response_matched", lambda r: r["id"] == 7)
        self.assertEqual(rec["request_id"], lan.rid)

    def test_triggers_delays_and_signal(self):
        agent = self.start({"auto_ack": {}, "pushes": [
            {"at": "on_message:17", "kind": "user_message", "message_type": 3, "text": "pref",
             "repeat": True},
            {"at": "accept", "delay_ms": 2000, "kind": "user_message", "message_type": 3, "text": "late"},
            {"at": "signal", "kind": "user_message", "message_type": 3, "text": "sig"},
            {"at": "accept", "kind": "user_message", "message_type": 3, "text": "only second",
             "connections": [2]},
            {"at": "accept", "kind": "user_message", "message_type": 3, "text": "tick",
             "every_ms": 100, "times": 3, "connections": [1]},
        ]}, time_scale=0.01)
        started = time.monotonic()
        c = self.connect(agent)
        # 2000 ms scaled by 0.01: the delayed push arrives well before a real 2 s, after
        # exactly three ticks.
        texts = []
        while not texts or texts[-1] != b"late\0":
            texts.append(one(c.frame().attrs, 2))
        self.assertLess(time.monotonic() - started, 1.9)
        self.assertEqual(texts, [b"tick\0"] * 3 + [b"late\0"])
        for _ in range(2):
            c.send(17, 7, cookie=0)
            self.assertEqual(one(c.frame().attrs, 2), b"pref\0")
        agent.proc.send_signal(signal.SIGUSR1)
        self.assertEqual(one(c.frame().attrs, 2), b"sig\0")
        c.close()
        c2 = self.connect(agent)
        self.assertEqual(one(c2.frame().attrs, 2), b"only second\0")

    def test_nth_fires_on_that_occurrence_of_its_trigger_only(self):
        agent = self.start({"auto_ack": {}, "pushes": [
            {"at": "on_message:17", "kind": "user_message", "message_type": 3, "text": "second", "nth": 2},
            {"at": "on_message:17", "kind": "user_message", "message_type": 3, "text": "third", "nth": 3},
        ]}, time_scale=0.01)
        c = self.connect(agent)
        c.send(17, 7, cookie=0)
        c.send(17, 7, cookie=0)
        self.assertEqual(one(c.frame().attrs, 2), b"second\0")
        c.send(17, 7, cookie=0)
        self.assertEqual(one(c.frame().attrs, 2), b"third\0")
        c.send(17, 7, cookie=0)
        c.send(15, 3, cookie=0)  # a state request: its answer comes next, nothing else before it
        self.assertEqual(c.frame().id, 15)


def exchange_key(c, ke, ref):
    """Answers a key exchange with a fresh key under ref; returns the key."""
    pub = serialization.load_der_public_key(one(ke.attrs, 1))
    key = os.urandom(32)
    c.send(29, 12, tlv(2, pub.encrypt(u32(ref) + key, padding.PKCS1v15())) + tv(3, 0),
           cookie=ke.cookie, rid=ke.rid, tid=ke.tid, response=True)
    return key


class ProtectedExchanges(AgentTestCase):
    """Connect-interface data (19) and user authentication (24): every value decrypted
    with the exchanged key, answers encrypted under the newest one."""

    def keyed_client(self, agent, refs):
        c = self.connect(agent)
        c.negotiate(5405)
        keys = {}
        for ref in refs:
            ke = c.frame_of(29)
            keys[ref] = exchange_key(c, ke, ref)
            agent.wait_event("key_exchange", lambda r, ref=ref: r.get("key_ref") == ref)
        return c, keys

    def test_connect_ifc_request_is_decrypted_logged_and_answered_under_the_newest_key(self):
        agent = self.start({
            "pushes": [{"at": "after_key_exchange", "kind": "key_exchange"}],
            "connect_ifc": {"result": -7, "set": {"7": {"str": "changed"}}}})
        old, new = 0x11, 0x22
        c, keys = self.keyed_client(agent, [old, new])
        body = b"".join(tlv(t, client_protect(old, keys[old], plain)) for t, plain in [
            (2, struct.pack("<q", 0)), (3, struct.pack("<i", 4242)), (6, b"webvpn=SECRET\0"),
            (26, b"username\0"), (27, b"alice\0"), (28, struct.pack("<H", 1)),
            (49, b"\x01"), (1, struct.pack("<H", 0))])
        c.send(19, 1, body, cookie=GENERAL, rid=77)

        rec = agent.wait_event("connect_ifc")
        self.assertTrue(rec["ok"], rec)
        self.assertEqual(rec["request_id"], 77)
        self.assertEqual((rec["key_ref"], rec["key_hex"]), (old, keys[old].hex()))
        self.assertEqual([(v["type"], v["value"]) for v in rec["values"]],
                         [(2, 0), (3, 4242), (6, "webvpn=SECRET"), (26, "username"),
                          (27, "alice"), (28, 1), (49, True), (1, 0)])

        answer = c.frame_of(19)
        self.assertEqual((answer.response, answer.type, answer.rid, answer.cookie),
                         (True, 1, 77, GENERAL))
        got = [(t, client_unprotect(keys[new], v)) for (t, _, v) in answer.attrs]
        self.assertTrue(all(ref == new for _, (ref, _) in got))
        self.assertEqual([(t, plain) for t, (_, plain) in got],
                         [(2, struct.pack("<q", -7)), (3, struct.pack("<i", 4242)),
                          (6, b"webvpn=SECRET\0"), (26, b"username\0"), (27, b"alice\0"),
                          (28, struct.pack("<H", 1)), (49, b"\x01"), (7, b"changed\0")])

    def test_answer_can_be_withheld_repeated_or_misaddressed(self):
        cases = [({"answer": False}, 0, None),
                 ({"times": 2}, 2, 9),
                 ({"request_id": 1234}, 1, 1234)]
        for cfg, count, rid in cases:
            with self.subTest(cfg=cfg):
                agent = self.start({"connect_ifc": cfg})
                c, keys = self.keyed_client(agent, [5])
                c.send(19, 1, tlv(2, client_protect(5, keys[5], bytes(8))), cookie=GENERAL, rid=9)
                agent.wait_event("connect_ifc")
                if count:
                    agent.wait_event("send", lambda r: r.get("reaction") == "connect_ifc_answer"
                                     and r.get("copy") == count)
                sent = [r for r in agent.events("send") if r.get("reaction") == "connect_ifc_answer"]
                self.assertEqual(len(sent), count)
                self.assertTrue(all(r["request_id"] == rid for r in sent))

    def test_undecryptable_values_are_logged_and_not_answered(self):
        agent = self.start({})
        c, keys = self.keyed_client(agent, [5])
        c.send(19, 1, tlv(2, client_protect(6, keys[5], bytes(8))), cookie=GENERAL, rid=3)
        rec = agent.wait_event("connect_ifc")
        self.assertFalse(rec["ok"])
        self.assertIn("unknown key reference", rec["error"])
        self.assertEqual([r for r in agent.events("send") if r.get("reaction") == "connect_ifc_answer"], [])

    def test_user_auth_request_is_protected_and_the_answer_decrypted(self):
        agent = self.start({"pushes": [
            {"at": "after_key_exchange", "kind": "user_auth", "auth_kind": 2,
             "fields": [{"type": 2, "str": "Enter PIN"}, {"type": 3, "str": "alice"}]}]})
        c, keys = self.keyed_client(agent, [8])
        req = c.frame_of(24)
        self.assertEqual((req.type, req.response, req.cookie), (12, False, GENERAL))
        self.assertEqual([(t, client_unprotect(keys[8], v)) for (t, _, v) in req.attrs],
                         [(0, (8, struct.pack("<H", 2))), (2, (8, b"Enter PIN\0")),
                          (3, (8, b"alice\0"))])
        answer = (tlv(0, client_protect(8, keys[8], struct.pack("<H", 2)))
                  + tlv(3, client_protect(8, keys[8], b"alice\0"))
                  + tlv(4, client_protect(8, keys[8], b"s3cret\0")))
        c.send(24, 12, answer, cookie=req.cookie, rid=req.rid, tid=req.tid, response=True)
        rec = agent.wait_event("user_auth_answer")
        self.assertTrue(rec["ok"], rec)
        self.assertEqual([(v["type"], v["value"]) for v in rec["values"]],
                         [(0, 2), (3, "alice"), (4, "s3cret")])
def text(t, value):
    return tlv(t, value.encode() + b"\0")


def start_parameters(order_swapped=False, invoked_by="tc", number=5):
    """A start-parameters body in the order the library writes it (SSL, no proxy)."""
    head = [text(13, "corp.xml"), tv(17, 1), tv(24, 0)]
    tail = [text(1, "https://gw/"), text(7, "192.0.2.1"), text(34, ""), text(2, "cookie"),
            text(15, invoked_by), tlv(12, u32(number)), tlv(3, struct.pack("<i", 4242)),
            text(6, "DISPLAY"), text(37, "")]
    if order_swapped:
        tail[0], tail[1] = tail[1], tail[0]
    return b"".join(head + tail)


class StartParameters(AgentTestCase):
    def test_ordered_message_is_acknowledged_then_connecting_and_connected(self):
        agent = self.start({})
        c = self.connect(agent)
        c.send(1, 1, start_parameters(), cookie=GENERAL, rid=21)
        ack = c.frame()
        self.assertEqual((ack.id, ack.tb, ack.rid, one(ack.attrs, 1)), (3, 0x80, 21, u32(0)))
        self.assertEqual([one(c.frame_of(15).attrs, 1) for _ in range(2)], [u32(0), u32(1)])
        rec = agent.wait_event("start_parameters")
        self.assertTrue(rec["order_ok"], rec["problems"])
        self.assertEqual((rec["desktop"], rec["pid"], rec["invoked_by"], rec["invoked_by_number"],
                          rec["cookie_len"], rec["ack"]), ("DISPLAY", 4242, "tc", 5, 7, 0))
        self.assertEqual(rec["order"], [13, 17, 24, 1, 7, 34, 2, 15, 12, 3, 6, 37])

    def test_wrong_order_or_number_is_refused_and_a_failure_value_sends_no_states(self):
        cases = [({}, dict(order_swapped=True), 11, "expected attribute 1, found 7"),
                 ({}, dict(number=4), 11, "invoked-by number 4 for code 'tc'"),
                 ({"auto_ack": {"1": 5}}, {}, 5, None)]
        for scenario, body, value, problem in cases:
            agent = self.start(scenario)
            c = self.connect(agent)
            c.send(1, 1, start_parameters(**body), cookie=GENERAL, rid=3)
            ack = c.frame()
            self.assertEqual((ack.id, one(ack.attrs, 1)), (3, u32(value)))
            c.send(15, 4, cookie=GENERAL, rid=4)    # the next frame is the state answer
            self.assertEqual(c.frame().rid, 4)
            rec = agent.wait_event("start_parameters")
            if problem:
                self.assertFalse(rec["order_ok"])
                self.assertTrue(any(problem in p for p in rec["problems"]), rec["problems"])
            else:
                self.assertTrue(rec["order_ok"])


def connect_host_request(host="gw.example"):
    return (text(1, host) + text(5, "corp.xml") + text(2, "SSL") + tlv(3, struct.pack("<i", 77))
            + tlv(9, b"\x01") + tlv(22, u32(0)))


class PreTunnel(AgentTestCase):
    def test_connect_host_answers_complete_incomplete_late_and_none(self):
        agent = self.start({"connect_host": {"answers": [
            {"proxy_string": "PROXY p:1", "secondary": "192.0.2.11"},
            {"mode": "incomplete"},
            {"mode": "late"},
            {"mode": "none"},
            {"continue": False, "stop_reason": 10}]}}, time_scale=0.01)
        c = self.connect(agent)
        c.send(23, 1, connect_host_request(), cookie=GENERAL, rid=50)
        f = c.frame()
        self.assertEqual((f.id, f.tb, f.cookie, f.rid, f.tid), (23, 0x81, GENERAL, 50, 1))
        self.assertEqual([a[0] for a in f.attrs], [1, 13, 14, 15, 4, 17, 18, 16, 21, 20, 19, 23, 24, 6, 7])
        self.assertEqual((one(f.attrs, 1), one(f.attrs, 13), one(f.attrs, 4), one(f.attrs, 7)),
                         (b"gw.example\0", b"PROXY p:1\0", b"\x01", b"192.0.2.11\0"))
        c.send(23, 1, connect_host_request(), cookie=GENERAL, rid=51)
        f = c.frame()
        self.assertEqual(f.rid, 51)
        self.assertEqual(values(f.attrs, 13), [])
        started = time.monotonic()
        c.send(23, 1, connect_host_request(), cookie=GENERAL, rid=52)
        self.assertEqual(c.frame().rid, 52)    # 120000 ms scaled by 0.01
        self.assertGreater(time.monotonic() - started, 1.0)
        c.send(23, 1, connect_host_request(), cookie=GENERAL, rid=53)   # not answered
        c.send(23, 1, connect_host_request(), cookie=GENERAL, rid=54)
        f = c.frame()
        self.assertEqual((f.rid, one(f.attrs, 4), one(f.attrs, 8)), (54, b"\x00", u32(10)))
        self.assertEqual(values(f.attrs, 6), [])
        recs = agent.events("pretunnel")
        self.assertEqual(len(recs), 5)
        self.assertEqual((recs[0]["host"], recs[0]["profile"], recs[0]["protocol"], recs[0]["pid"],
                          recs[0]["determine_proxy"], recs[0]["scope"], recs[0]["order"]),
                         ("gw.example", "corp.xml", "SSL", 77, True, 0, [1, 5, 2, 3, 9, 22]))

    def test_token_decoding_and_other_notifications(self):
        agent = self.start({"sso_decode": {"answers": [{}, {"mode": "late", "decoded": "D2"}]}},
                           time_scale=0.01)
        c = self.connect(agent)
        c.send(44, 1, text(1, "192.0.2.5") + tlv(22, u32(1)))
        c.send(43, 1, text(25, "E1") + tlv(22, u32(0)), cookie=GENERAL, rid=60)
        f = c.frame()
        self.assertEqual((f.id, f.tb, f.rid, one(f.attrs, 26)), (43, 0x81, 60, b"decoded:E1\0"))
        c.send(43, 1, text(25, "E2"), cookie=GENERAL, rid=61)
        f = c.frame()
        self.assertEqual((f.rid, one(f.attrs, 26)), (61, b"D2\0"))
        recs = agent.events("pretunnel")
        self.assertEqual([(r["id"], r["host"], r["scope"], r["token"]) for r in recs],
                         [(44, "192.0.2.5", 1, None), (43, None, 0, "E1"), (43, None, None, "E2")])


class Knobs(AgentTestCase):
    def test_mute_sends_nothing_until_unmuted(self):
        agent = self.start({"knobs": {"mute": True}, "pushes": [
            {"at": "on_message:15", "kind": "mode", "mute": False},
            {"at": "on_message:15", "kind": "user_message", "message_type": 3, "text": "first"}]})
        c = self.connect(agent)
        c.negotiate(5405)
        agent.wait_event("send_muted", lambda r: r["id"] == 29)
        c.send(15, 4, cookie=GENERAL, rid=1)
        # Neither the negotiation answer, the key exchange nor the state answer went out.
        f = c.frame()
        self.assertEqual((f.id, one(f.attrs, 2)), (5, b"first\0"))

    def test_bytewise_writes_arrive_in_pieces(self):
        agent = self.start({"knobs": {"write_mode": "bytewise", "byte_delay_ms": 2}})
        c = self.connect(agent)
        c.send(15, 4, cookie=GENERAL, rid=1)
        f = c.frame()
        self.assertEqual(f.id, 15)
        self.assertGreaterEqual(c.chunks, 3)

    def test_coalesce_puts_several_frames_in_one_write(self):
        agent = self.start({"knobs": {"write_mode": "coalesce"}})
        c = self.connect(agent)
        c.negotiate(5405)
        rec = agent.wait_event("write")
        self.assertEqual(rec["frames"], 2)
        self.assertEqual([c.frame().id, c.frame().id], [0, 29])

    def test_burst_writes_its_frames_at_once(self):
        agent = self.start({"pushes": [{"kind": "burst", "frames": [
            {"kind": "user_message", "message_type": 3, "text": "one"},
            {"kind": "state"}, {"kind": "statistics"}]}]})
        c = self.connect(agent)
        self.assertEqual([c.frame().id for _ in range(3)], [5, 15, 4])
        self.assertEqual(agent.wait_event("write")["frames"], 3)

    def test_malformed_frames(self):
        cases = [
            ("bad_magic", {}, lambda raw: self.assertEqual(raw[:4], b"XXXX")),
            ("bad_header_length", {"header_length": 30},
             lambda raw: self.assertEqual((struct.unpack_from("<H", raw, 4)[0], raw[26:30]), (30, bytes(4)))),
            ("oversize", {}, lambda raw: self.assertEqual(sum(struct.unpack_from("<HH", raw, 4)), 65536)),
            ("truncated_attribute", {},
             lambda raw: self.assertRaises(ValueError, parse_attrs, raw[26:26 + struct.unpack_from("<H", raw, 6)[0]])),
        ]
        for kind, extra, check in cases:
            with self.subTest(kind=kind):
                agent = AgentProcess({"pushes": [dict(extra, kind=kind)]})
                try:
                    c = agent.connect()
                    self.addCleanup(c.close)
                    c._fill(26)
                    hl, pl = struct.unpack_from("<HH", c.buf, 4)
                    raw = c.read_bytes(26 + pl) if kind != "bad_header_length" else c.read_bytes(hl + pl)
                    check(raw)
                finally:
                    agent.stop()

    def test_close_in_mid_message(self):
        agent = self.start({"state": STATE, "pushes": [{"kind": "close_mid_message"}]})
        c = self.connect(agent)
        c.expect_eof()
        pl = struct.unpack_from("<H", c.buf, 6)[0]
        self.assertEqual(len(c.buf), 26 + pl // 2)

    def test_stop_and_restart_after_a_delay_and_on_signal(self):
        for how, extra in (("delay", {"restart_after_ms": 50}), ("signal", {"restart_on": "signal"})):
            with self.subTest(how=how):
                agent = AgentProcess({"pushes": [dict(extra, kind="stop_restart", at="on_message:11",
                                                      connections=[1])]})
                try:
                    c = agent.connect()
                    self.addCleanup(c.close)
                    c.send(11, 6)
                    c.expect_eof()
                    agent.wait_event("listener_closed")
                    if how == "signal":
                        agent.wait_event("restart_pending")
                        agent.proc.send_signal(signal.SIGUSR1)
                    rec = agent.wait_event("listen", lambda r: r["count"] == 2)
                    self.assertEqual(rec["port"], agent.port)
                    wait_for(lambda: os.path.exists(agent.ready), "the ready file again")
                    c2 = agent.connect()
                    self.addCleanup(c2.close)
                    c2.send(15, 4, cookie=GENERAL, rid=1)
                    self.assertEqual(c2.frame().tid, 2)
                finally:
                    agent.stop()


class Lifecycle(AgentTestCase):
    def test_sigterm_exits_cleanly_and_removes_the_ready_file(self):
        agent = AgentProcess({})
        try:
            c = agent.connect()
            self.addCleanup(c.close)
            agent.wait_event("accept")
            agent.proc.send_signal(signal.SIGTERM)
            self.assertEqual(agent.proc.wait(timeout=DEADLINE_S), 0)
            c.expect_eof()
            self.assertFalse(os.path.exists(agent.ready))
            self.assertEqual(agent.events()[-1]["event"], "exit")
        finally:
            agent.stop()

    def test_a_bad_scenario_is_refused_at_start(self):
        for bad in ({"pushes": [{"kind": "nonsense"}]}, {"pushes": [{"kind": "state", "at": "later"}]},
                    {"state": {"sesion_state": 1}}, {"knobs": {"write_mode": "sideways"}},
                    {"unknown_key": 1}, {"connect_host": {"answers": [{"mode": "sometimes"}]}},
                    {"sso_decode": {"answers": [{"mode": "complete"}]}},
                    {"pushes": [{"kind": "state", "at": "on_message:17", "nth": 0}]}):
            with self.subTest(bad=bad):
                with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
                    json.dump(bad, f)
                    f.flush()
                    r = subprocess.run([sys.executable, AGENT, "--port", "0", "--scenario", f.name],
                                       capture_output=True, text=True, timeout=DEADLINE_S)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("bad scenario", r.stderr)

    def test_shipped_scenarios_load(self):
        sys.path.insert(0, HERE)
        import scenario
        folder = os.path.join(HERE, "scenarios")
        names = sorted(n for n in os.listdir(folder) if n.endswith(".json"))
        self.assertIn("basic-connected.json", names)
        for n in names:
            with self.subTest(scenario=n):
                scenario.load(os.path.join(folder, n))

    def test_run_in_netns_gives_a_private_loopback(self):
        # Hold a port here; inside the namespace the same port is free and lo is up.
        holder = socket.socket()
        self.addCleanup(holder.close)
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        port = holder.getsockname()[1]
        code = ("import socket,sys; s=socket.socket(); s.bind(('127.0.0.1',%d)); s.listen();"
                "c=socket.create_connection(('127.0.0.1',%d)); print(open('/proc/net/dev').read())"
                % (port, port))
        r = subprocess.run([RUN_IN_NETNS, sys.executable, "-c", code], capture_output=True, text=True,
                           timeout=DEADLINE_S)
        self.assertEqual(r.returncode, 0, r.stderr)
        interfaces = [line.split(":")[0].strip() for line in r.stdout.splitlines()[2:] if ":" in line]
        self.assertEqual(interfaces, ["lo"])


if __name__ == "__main__":
    unittest.main()
