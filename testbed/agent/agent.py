#!/usr/bin/env python3
"""Stand-in VPN agent for the demo and the integration tests.

Listens on 127.0.0.1 (port 29754 unless told otherwise), answers the client
library's message-type negotiation, runs the key exchange, answers state and
session-information requests, reacts to disconnect and reset-statistics
commands, and sends what a scenario file asks for: state changes, statistics,
notices, the agent's own requests and deliberately broken frames. Every frame
received and sent is logged as one JSON line.

One thread: a selector loop over the listener, the client connections, a
signal wake-up socket and a heap of timers. SIGTERM or SIGINT ends it cleanly;
SIGUSR1 fires the pushes triggered by "signal" and re-opens a listener that a
stop_restart push left closed until a signal.
"""

import argparse
import heapq
import itertools
import json
import os
import selectors
import signal
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gateway_relay  # noqa: E402
import messages  # noqa: E402
import pretunnel  # noqa: E402
import protect  # noqa: E402
import protected_exchange  # noqa: E402
import scenario as scenario_mod  # noqa: E402
import wire  # noqa: E402

DEFAULT_PORT = 29754
WRITE_TIMEOUT_S = 10.0
LOG_HEX_LIMIT = 4096            # frames longer than this are logged cut short
FIRST_UNMATCHED_REQUEST_ID = 0x7FFFFFF0


class JsonLog:
    def __init__(self, path):
        self._start = time.monotonic()
        if path is None:
            self._f = None
        elif path == "-":
            self._f = sys.stdout
        else:
            self._f = open(path, "a", encoding="utf-8")

    def write(self, event, **fields):
        if self._f is None:
            return
        rec = {"t": round(time.monotonic() - self._start, 6), "event": event}
        rec.update(fields)
        self._f.write(json.dumps(rec, sort_keys=False) + "\n")
        self._f.flush()

    def close(self):
        if self._f not in (None, sys.stdout):
            self._f.close()


def describe_frame(frame, keyring=None, protected_ids=()):
    """Header fields, attributes and hex of a frame, as far as they can be read."""
    out = {}
    if len(frame) >= wire.HEADER_LEN:
        hdr = wire.Header.unpack(frame)
        out.update(hdr.describe())
        start = max(hdr.header_length, wire.HEADER_LEN)
        payload = frame[start:start + hdr.payload_length]
        try:
            attrs = wire.decode_attrs(payload)
            descs = [a.describe() for a in attrs]
            if hdr.msg_id in protected_ids and keyring is not None:
                for a, d in zip(attrs, descs):
                    if a.inline:
                        continue
                    try:
                        d["plain_hex"] = keyring.unprotect(a.value).hex()
                    except protect.ProtectError as e:
                        d["plain_error"] = str(e)
            out["attrs"] = descs
        except wire.WireError as e:
            out["attrs_error"] = str(e)
    out["frame_len"] = len(frame)
    out["frame_hex"] = frame[:LOG_HEX_LIMIT].hex()
    if len(frame) > LOG_HEX_LIMIT:
        out["frame_hex_truncated"] = True
    return out


class Conn:
    """One accepted client connection."""

    def __init__(self, sock, number, peer_port):
        self.sock = sock
        self.number = number
        self.transport_id = number       # what the depot stamps into the client's requests
        self.peer_port = peer_port
        self.reader = wire.FrameReader()
        self.closed = False
        self.mute = False
        self.write_mode = "normal"
        self.byte_delay_ms = 1
        self.outbuf = []
        self.fired = set()
        self.repeats = {}                # push index -> times sent, for pushes with every_ms
        self.occurrences = {}            # trigger -> times it happened, for pushes with nth
        self.pending = {}                # request id -> (message id, cookie) of our requests
        self.last_request = None         # header of the client's last request
        self.granted = None
        self.ke_scope = None
        self.state_requests = 0
        self.session_info_requests = 0


class Agent:
    def __init__(self, sc, port, log, time_scale, ready_file):
        self.sc = sc
        self.port = port
        self.log = log
        self.time_scale = time_scale
        self.ready_file = ready_file
        self.sel = selectors.DefaultSelector()
        self.timers = []
        self.timer_seq = itertools.count()
        self.listener = None
        self.listen_count = 0
        self.conns = []
        self.conn_count = 0
        self.next_rid = 1
        self.stopping = False
        self.restart_on_signal = False
        self.signals = []
        self.keys = protect.KeyRing()
        self.state = dict(sc["state"])
        self.session_info = dict(sc["session_info"])
        self.counters = messages.counters_from_list(sc["statistics"]["counters"])
        self.protected_ids = set(sc["protected_ids"])
        self.protected = protected_exchange.ProtectedExchange(self)
        self.relay = gateway_relay.GatewayRelay(self, sc["gateway_relay"]) if sc["gateway_relay"] else None

    # ----- time -----------------------------------------------------------------

    def scaled(self, ms):
        return max(0.0, float(ms or 0) * self.time_scale / 1000.0)

    def after(self, ms, fn, conn=None, real=False):
        """Runs fn after ms milliseconds, scaled unless real; dropped when conn has
        closed by then."""
        delay = max(0.0, ms / 1000.0) if real else self.scaled(ms)
        heapq.heappush(self.timers, (time.monotonic() + delay, next(self.timer_seq), conn, fn))

    def later_or_now(self, ms, fn, conn=None):
        if self.scaled(ms) <= 0:
            fn()
        else:
            self.after(ms, fn, conn)

    def run_due_timers(self):
        now = time.monotonic()
        while self.timers and self.timers[0][0] <= now:
            _, _, conn, fn = heapq.heappop(self.timers)
            if conn is not None and conn.closed:
                continue
            fn()

    # ----- listening ------------------------------------------------------------

    def listen(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", self.port))
            s.listen(5)
        except OSError:
            s.close()
            raise
        s.setblocking(False)
        self.port = s.getsockname()[1]
        self.listener = s
        self.listen_count += 1
        self.sel.register(s, selectors.EVENT_READ, ("listener", None))
        self.log.write("listen", port=self.port, count=self.listen_count)
        self.write_ready_file()

    def listen_retrying(self, attempts_left=50):
        try:
            self.listen()
        except OSError as e:
            self.log.write("listen_failed", port=self.port, error=str(e))
            if attempts_left <= 0:
                self.stopping = True
                return
            self.after(100, lambda: self.listen_retrying(attempts_left - 1), real=True)

    def stop_listening(self):
        if self.listener is None:
            return
        self.sel.unregister(self.listener)
        self.listener.close()
        self.listener = None
        self.remove_ready_file()
        self.log.write("listener_closed", port=self.port)

    def write_ready_file(self):
        if not self.ready_file:
            return
        tmp = self.ready_file + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump({"pid": os.getpid(), "port": self.port, "listen_count": self.listen_count}, f)
        os.replace(tmp, self.ready_file)

    def remove_ready_file(self):
        if self.ready_file:
            try:
                os.unlink(self.ready_file)
            except FileNotFoundError:
                pass

    # ----- connections ----------------------------------------------------------

    def accept(self):
        try:
            sock, addr = self.listener.accept()
        except BlockingIOError:
            return
        except OSError as e:
            self.log.write("accept_failed", error=str(e))
            return
        sock.setblocking(True)
        sock.settimeout(WRITE_TIMEOUT_S)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.conn_count += 1
        conn = Conn(sock, self.conn_count, addr[1])
        self.conns.append(conn)
        self.sel.register(sock, selectors.EVENT_READ, ("conn", conn))
        self.log.write("accept", conn=conn.number, peer_port=addr[1])
        for k in self.sc["knobs"]:
            if self.applies(k, conn):
                self.apply_knobs(conn, k)
        self.fire("accept", conn)

    def applies(self, item, conn):
        only = item.get("connections")
        return only is None or conn.number in only

    def apply_knobs(self, conn, k):
        if "mute" in k:
            conn.mute = bool(k["mute"])
        if "write_mode" in k:
            self.flush(conn)
            conn.write_mode = k["write_mode"]
        if "byte_delay_ms" in k:
            conn.byte_delay_ms = k["byte_delay_ms"]
        self.log.write("knob", conn=conn.number, mute=conn.mute, write_mode=conn.write_mode,
                       byte_delay_ms=conn.byte_delay_ms)

    def close_conn(self, conn, reason, abort=False):
        if conn.closed:
            return
        if not abort:
            self.flush(conn)
        conn.closed = True
        try:
            self.sel.unregister(conn.sock)
        except (KeyError, ValueError):
            pass
        try:
            if abort:
                conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            conn.sock.close()
        except OSError:
            pass
        self.conns.remove(conn)
        self.log.write("close", conn=conn.number, reason=reason, abort=abort)

    def on_readable(self, conn):
        try:
            data = conn.sock.recv(65536)
        except OSError as e:
            self.log.write("read_failed", conn=conn.number, error=str(e))
            self.close_conn(conn, "read failed")
            return
        if not data:
            self.close_conn(conn, "peer closed")
            return
        conn.reader.feed(data)
        while not conn.closed:
            try:
                item = conn.reader.next_frame()
            except wire.WireError as e:
                self.log.write("recv_malformed", conn=conn.number, error=str(e),
                               buffer_hex=bytes(conn.reader.buf[:LOG_HEX_LIMIT]).hex())
                self.close_conn(conn, "malformed frame from client")
                return
            if item is None:
                break
            self.handle_frame(conn, *item)

    # ----- writing --------------------------------------------------------------

    def send(self, conn, frame, **note):
        """Logs and writes one frame (or a deliberately broken piece of one)."""
        if conn.closed:
            self.log.write("send_dropped", conn=conn.number, **note)
            return False
        desc = describe_frame(frame, self.keys, self.protected_ids)
        if conn.mute:
            self.log.write("send_muted", conn=conn.number, **note, **desc)
            return False
        self.log.write("send", conn=conn.number, **note, **desc)
        if conn.write_mode == "coalesce":
            conn.outbuf.append(frame)
            return True
        return self.write_bytes(conn, frame)

    def write_bytes(self, conn, data):
        try:
            if conn.write_mode == "bytewise":
                pause = self.scaled(conn.byte_delay_ms)
                for i in range(len(data)):
                    conn.sock.sendall(data[i:i + 1])
                    if pause:
                        time.sleep(pause)
            else:
                conn.sock.sendall(data)
        except OSError as e:
            self.log.write("write_failed", conn=conn.number, error=str(e))
            self.close_conn(conn, "write failed", abort=True)
            return False
        return True

    def flush(self, conn):
        if conn.closed or not conn.outbuf:
            return
        data = b"".join(conn.outbuf)
        count = len(conn.outbuf)
        conn.outbuf = []
        self.log.write("write", conn=conn.number, frames=count, bytes=len(data))
        try:
            conn.sock.sendall(data)
        except OSError as e:
            self.log.write("write_failed", conn=conn.number, error=str(e))
            self.close_conn(conn, "write failed", abort=True)

    # ----- routing --------------------------------------------------------------

    def take_request_id(self):
        rid = self.next_rid
        self.next_rid = 1 if rid == 0xFFFFFFFF else rid + 1
        return rid

    def routing(self, conn, p, default, msg_id, answer_to):
        """Cookie, request id, transport id and response flag of a message we send.
        notice: all zero; request: cookie -1 and a fresh request id, remembered;
        response: echoes the request answered (answer_to, else the client's last one)."""
        how = p.get("as", default)
        cookie = rid = tid = 0
        response = False
        if how == "request":
            cookie = p.get("cookie", wire.COOKIE_GENERAL)
            rid = self.take_request_id()
        elif how == "response":
            target = answer_to or conn.last_request
            response = True
            if target is not None:
                cookie, rid, tid = target.cookie, target.request_id, conn.transport_id
                if target.cookie == 0:
                    response = False     # nobody waits for an answer to a notice
        cookie = p.get("cookie", cookie)
        rid = p.get("request_id", rid)
        tid = p.get("transport_id", tid)
        response = p.get("response_flag", response)
        if how == "request" and not response and cookie != 0:
            conn.pending[rid] = (msg_id, cookie)
        return cookie, rid, tid, response

    def match_response(self, conn, hdr):
        entry = conn.pending.get(hdr.request_id)
        if entry is not None and entry[1] == hdr.cookie:
            del conn.pending[hdr.request_id]
            self.log.write("response_matched", conn=conn.number, id=hdr.msg_id,
                           request_id=hdr.request_id, request=wire.MESSAGE_NAMES.get(entry[0]))
            return True
        self.log.write("response_unmatched", conn=conn.number, id=hdr.msg_id,
                       request_id=hdr.request_id, cookie=hdr.cookie)
        return False

    # ----- messages we build ----------------------------------------------------

    def build(self, conn, p, answer_to=None):
        """The frame of a message push; raises MessageError on bad fields."""
        kind = p["kind"]
        default_as = "notice"
        msg_id = None
        if kind == "state":
            fields = p.get("state", {})
            if p.get("replace"):
                new = dict(fields)
            else:
                new = dict(self.state)
                new.update(fields)
            msg_id, attrs = wire.STATE, messages.state_attrs(new)
            if p.get("update", True):
                self.state = new
        elif kind == "statistics":
            if "counters" in p:
                given = messages.counters_from_list(p["counters"])
                if p.get("update", True):
                    self.counters.update(given)
            else:
                given = self.counters
            msg_id, attrs = wire.STATISTICS, messages.statistics_attrs(given)
        elif kind == "session_info":
            fields = p.get("session_info", {})
            if p.get("only"):
                info = dict(fields)
            else:
                info = dict(self.session_info)
                info.update(fields)
            msg_id, attrs = wire.SESSION_INFO, messages.session_info_attrs(info)
            if not p.get("only") and p.get("update", True):
                self.session_info = info
        elif kind == "user_message":
            msg_id, attrs = wire.USER_MESSAGE, messages.user_message_attrs(p)
        elif kind == "terminate":
            msg_id, attrs = wire.TERMINATE, messages.terminate_attrs(p)
        elif kind == "connect_failure":
            attrs = [wire.a_u32(1, p["reason"])] if p.get("reason") is not None else []
            msg_id = wire.CONNECT_FAILURE
        elif kind == "closing":
            attrs = [wire.a_i32(1, p["exit_status"])] if p.get("exit_status") is not None else []
            msg_id = wire.CLOSING
        elif kind == "local_lan":
            msg_id, attrs, default_as = wire.LOCAL_LAN, [], "request"
        elif kind == "proxy_request":
            msg_id, default_as = wire.PROXY_AUTH, "request"
            attrs = messages.strings(p, messages.PROXY_FIELDS)
        elif kind == "host_selection":
            msg_id, attrs, default_as = wire.HOST_SELECTION, [], "request"
        elif kind == "api_connect":
            msg_id = wire.API_CONNECT
            attrs = [wire.a_str(1, p["param"])] if p.get("param") is not None else []
        elif kind == "cert_expiry":
            msg_id = wire.CERT_EXPIRY
            attrs = [wire.a_str(1, p["thumbprint"])] if p.get("thumbprint") is not None else []
        elif kind == "redirect":
            msg_id, attrs = wire.REDIRECT, messages.strings(p, messages.REDIRECT_FIELDS)
        elif kind == "key_exchange":
            msg_id, default_as = wire.KEY_EXCHANGE, "request"
            scope = p.get("scope", self.default_scope(conn))
            attrs = self.key_exchange_attrs(scope)
            conn.ke_scope = scope
        elif kind == "incapable":
            target = answer_to or conn.last_request
            value = p.get("value", target.msg_id if target is not None else 0)
            msg_id, attrs, default_as = wire.INCAPABLE, [wire.a_i32(1, value)], "response"
        elif kind == "ack":
            msg_id, default_as = p.get("ack_id", wire.ACK_START), "response"
            attrs = [wire.a_i32(1, p.get("value", 0))]
            if p.get("system_error") is not None:
                attrs.append(wire.a_u32(2, p["system_error"]))
        elif kind == "notification":
            msg_id = wire.NEGOTIATION
            attrs = self.bitmap_attrs(p.get("bitmap", 0), True, p.get("application", ""),
                                      p.get("policy"), p.get("same_app_count"))
        elif kind == "raw":
            msg_id = p["msg_id"]
            attrs = messages.raw_attrs(p.get("attrs", []), self.keys)
        elif kind == "user_auth":
            msg_id, default_as = wire.USER_AUTH, "request"
            attrs = protected_exchange.user_auth_request(p, self.keys)
        else:
            raise messages.MessageError("kind %s builds no message" % kind)
        msg_id = p.get("msg_id", msg_id)
        msg_type = p.get("msg_type", wire.MESSAGE_TYPES.get(msg_id, 0))
        cookie, rid, tid, response = self.routing(conn, p, default_as, msg_id, answer_to)
        frame = wire.build_frame(msg_id, attrs, msg_type, cookie, rid, tid, response)
        return frame

    def bitmap_attrs(self, bitmap, notification, application, policy, count):
        attrs = [wire.a_u32(1, bitmap), wire.a_inline(3, 1 if notification else 0)]
        if application:
            attrs.append(wire.a_str(2, application))
        if policy is not None:
            attrs.append(wire.a_u32(6, policy))
        if count is not None:
            attrs.append(wire.a_u32(7, count))
        return attrs

    def default_scope(self, conn):
        scope = self.sc["key_exchange"]["scope"]
        if scope is None:
            return 1 if (conn.granted or 0) & (1 << 11) else 0
        return scope

    def key_exchange_attrs(self, scope):
        attrs = [wire.a_bytes(1, self.keys.public_der())]
        if scope != "omit":
            attrs.append(wire.a_inline(3, scope))
        return attrs

    def send_built(self, conn, p, answer_to=None, **note):
        try:
            frame = self.build(conn, p, answer_to)
        except (messages.MessageError, KeyError, ValueError, TypeError) as e:
            self.log.write("push_failed", conn=conn.number, kind=p.get("kind"), error=str(e))
            return False
        return self.send(conn, frame, **note)

    # ----- pushes and triggers --------------------------------------------------

    def fire(self, trigger, conn, answer_to=None):
        seen = conn.occurrences.get(trigger, 0) + 1
        conn.occurrences[trigger] = seen
        for index, p in enumerate(self.sc["pushes"]):
            if p.get("at", "accept") != trigger or not self.applies(p, conn):
                continue
            if p.get("nth") is not None and p["nth"] != seen:
                continue
            if not p.get("repeat") and index in conn.fired:
                continue
            conn.fired.add(index)
            self.later_or_now(p.get("delay_ms", 0),
                              lambda p=p, i=index: self.do_push(conn, p, i, answer_to), conn)

    def do_push(self, conn, p, index, answer_to, due=None):
        kind = p["kind"]
        if conn.closed:
            return
        note = {"push": index, "kind": kind}
        if p.get("every_ms"):
            done = conn.repeats.get(index, 0) + 1
            conn.repeats[index] = done
            if p.get("times") is None or done < p["times"]:
                # The next repetition is due one interval after this one was due, not after
                # it ran: a stalled loop keeps the pushes in their scheduled order.
                interval = max(0.001, self.scaled(p["every_ms"]))
                next_due = (due if due is not None else time.monotonic()) + interval
                heapq.heappush(self.timers, (next_due, next(self.timer_seq), conn,
                                             lambda: self.do_push(conn, p, index, answer_to,
                                                                  next_due)))
        if kind in scenario_mod.MESSAGE_KINDS:
            self.send_built(conn, p, answer_to, **note)
            if kind == "closing" and p.get("close_after", True):
                self.close_conn(conn, "closing sent")
            return
        getattr(self, "push_" + kind)(conn, p, answer_to, note)

    def base_frame(self, conn, p, answer_to):
        """The message that a malformed-frame push distorts (a state report by default)."""
        return self.build(conn, p.get("message", {"kind": "state"}), answer_to)

    def push_unmatched_response(self, conn, p, answer_to, note):
        base = dict(p.get("message", {"kind": "state"}))
        base.setdefault("as", "response")
        base.setdefault("cookie", wire.COOKIE_GENERAL)
        base.setdefault("request_id", p.get("request_id", FIRST_UNMATCHED_REQUEST_ID))
        base.setdefault("transport_id", conn.transport_id)
        base.setdefault("response_flag", True)
        self.send(conn, self.build(conn, base, answer_to), **note)

    def push_bad_magic(self, conn, p, answer_to, note):
        frame = self.base_frame(conn, p, answer_to)
        magic = p.get("magic", "XXXX").encode("latin-1")[:4].ljust(4, b"\0")
        self.send(conn, magic + frame[4:], **note)

    def push_bad_header_length(self, conn, p, answer_to, note):
        frame = self.base_frame(conn, p, answer_to)
        hdr = wire.Header.unpack(frame)
        payload = frame[wire.HEADER_LEN:]
        hdr.header_length = p.get("header_length", 30)
        filler = bytes(max(0, hdr.header_length - wire.HEADER_LEN))
        self.send(conn, hdr.pack() + filler + payload, **note)

    def push_oversize(self, conn, p, answer_to, note):
        frame = self.base_frame(conn, p, answer_to)
        hdr = wire.Header.unpack(frame)
        hdr.payload_length = p.get("payload_length", wire.MAX_FRAME + 1 - wire.HEADER_LEN)
        body = bytes(hdr.payload_length) if p.get("send_payload", True) else b""
        self.send(conn, hdr.pack() + body, **note)

    def push_truncated_attribute(self, conn, p, answer_to, note):
        frame = self.base_frame(conn, p, answer_to)
        hdr = wire.Header.unpack(frame)
        payload = frame[wire.HEADER_LEN:]
        if p.get("variant", "length") == "stray":
            tail = b"\x00\x01\x00"[:max(1, min(3, p.get("stray_bytes", 2)))]
        else:
            tail = b"\x00\x01\x00\x10\x01\x02"   # attribute 1 claims 16 bytes, 2 follow
        payload += tail
        hdr.payload_length = len(payload)
        self.send(conn, hdr.pack() + payload, **note)

    def push_close_mid_message(self, conn, p, answer_to, note):
        frame = self.base_frame(conn, p, answer_to)
        payload_len = len(frame) - wire.HEADER_LEN
        cut = p.get("bytes", wire.HEADER_LEN + payload_len // 2 if payload_len else 13)
        self.send(conn, frame[:cut], **note, cut_at=cut, full_len=len(frame))
        self.close_conn(conn, "closed in mid-message", abort=p.get("abort", False))

    def push_burst(self, conn, p, answer_to, note):
        frames = []
        for sub in p["frames"]:
            try:
                frames.append(self.build(conn, sub, answer_to))
            except (messages.MessageError, KeyError, ValueError, TypeError) as e:
                self.log.write("push_failed", conn=conn.number, kind=sub.get("kind"), error=str(e))
                return
        if conn.mute:
            for f in frames:
                self.log.write("send_muted", conn=conn.number, **note,
                               **describe_frame(f, self.keys, self.protected_ids))
            return
        for f in frames:
            self.log.write("send", conn=conn.number, **note,
                           **describe_frame(f, self.keys, self.protected_ids))
        self.flush(conn)
        data = b"".join(frames)
        self.log.write("write", conn=conn.number, frames=len(frames), bytes=len(data))
        saved, conn.write_mode = conn.write_mode, "normal"
        self.write_bytes(conn, data)
        conn.write_mode = saved

    def push_close(self, conn, p, answer_to, note):
        self.close_conn(conn, "scenario", abort=p.get("abort", False))

    def push_mode(self, conn, p, answer_to, note):
        self.apply_knobs(conn, {k: v for k, v in p.items() if k in scenario_mod.KNOB_KEYS})

    def push_stop_restart(self, conn, p, answer_to, note):
        for c in list(self.conns):
            self.close_conn(c, "stop", abort=p.get("abort", False))
        self.stop_listening()
        if p.get("restart_on") == "signal":
            self.restart_on_signal = True
            self.log.write("restart_pending", on="signal")
        else:
            ms = p.get("restart_after_ms", 1000)
            self.log.write("restart_pending", after_ms=ms)
            self.after(ms, self.listen_retrying)

    # ----- what the client sends ------------------------------------------------

    def handle_frame(self, conn, hdr, frame):
        self.log.write("recv", conn=conn.number, **describe_frame(frame, self.keys, self.protected_ids))
        payload = frame[hdr.header_length:]
        try:
            attrs = wire.decode_attrs(payload)
        except wire.WireError:
            attrs = None
        is_request = not hdr.is_response and hdr.cookie != 0
        if is_request:
            # The depot stamps its number of the connection into every request.
            hdr.transport_id = conn.transport_id
            conn.last_request = hdr
        if hdr.is_response:
            self.match_response(conn, hdr)
        mid = hdr.msg_id
        if not hdr.is_response and mid in self.sc["incapable_for"]:
            self.send_built(conn, {"kind": "incapable", "as": "response"}, hdr, reply_to=mid)
        elif mid == wire.NEGOTIATION and not hdr.is_response:
            self.on_negotiation(conn, hdr, attrs)
        elif mid == wire.KEY_EXCHANGE and hdr.is_response:
            self.on_key_answer(conn, attrs)
        elif mid == wire.STATE and not hdr.is_response:
            self.on_state_request(conn, hdr)
        elif mid == wire.SESSION_INFO and not hdr.is_response:
            self.on_session_info_request(conn, hdr)
        elif mid == wire.DISCONNECT:
            self.on_disconnect(conn)
        elif mid == wire.RESET_STATS:
            self.on_reset_stats(conn)
        elif mid == wire.CONNECT_IFC_DATA and not hdr.is_response:
            self.protected.on_connect_ifc_request(conn, hdr, attrs)
        elif mid == wire.USER_AUTH and hdr.is_response:
            self.protected.on_user_auth_answer(conn, hdr, attrs)
        elif mid == wire.START_PARAMETERS and not hdr.is_response:
            pretunnel.on_start_parameters(self, conn, hdr, attrs)
            if self.relay is not None:
                self.relay.on_start_parameters(conn)
        elif mid in pretunnel.NOTIFICATION_IDS and not hdr.is_response:
            pretunnel.on_notification(self, conn, hdr, attrs)
        elif str(mid) in self.sc["auto_ack"] and not hdr.is_response:
            ack_id = {wire.START_PARAMETERS: wire.ACK_START,
                      wire.PREFERENCE_UPDATE: wire.ACK_PREFERENCES}.get(mid, wire.ACK_START)
            self.send_built(conn, {"kind": "ack", "ack_id": ack_id,
                                   "value": self.sc["auto_ack"][str(mid)]}, hdr, reply_to=mid)
        if conn.closed:
            return
        self.fire("on_message:%d" % mid, conn, hdr)
        if mid == wire.CLOSING and not conn.closed:
            self.close_conn(conn, "client closing")

    def on_negotiation(self, conn, hdr, attrs):
        requested = wire.get_u32(attrs, 1)
        self.log.write("negotiation", conn=conn.number, requested=requested,
                       application=wire.get_str(attrs, 2),
                       pid=wire.get_i32(attrs, 4),
                       operating_mode=wire.get_u32(attrs, 5))
        neg = self.sc["negotiation"]
        if not neg["answer"]:
            return
        grant = neg["grant"] if neg["grant"] is not None else (requested or 0)
        conn.granted = grant
        frame = wire.build_frame(wire.NEGOTIATION, self.bitmap_attrs(
            grant, False, neg["application"], neg["policy"], neg["same_app_count"]))
        self.send(conn, frame, reply_to=0)
        for n in neg["notifications"]:
            self.send_built(conn, dict(n, kind="notification"))
        ke = self.sc["key_exchange"]
        send_ke = ke["send"]
        if send_ke == "auto":
            send_ke = bool(grant & (1 << 12))
        if send_ke:
            self.later_or_now(ke["delay_ms"], lambda: self.send_built(conn, {"kind": "key_exchange"}), conn)
        self.fire("after_negotiation", conn)

    def on_key_answer(self, conn, attrs):
        blob = wire.find(attrs, 2)
        scope = wire.get_inline(attrs, 3)
        if blob is None or blob.inline:
            self.log.write("key_exchange", conn=conn.number, ok=False, error="no encrypted key")
            return
        try:
            ref = self.keys.accept_encrypted_key(blob.value)
        except protect.ProtectError as e:
            self.log.write("key_exchange", conn=conn.number, ok=False, error=str(e))
            return
        self.log.write("key_exchange", conn=conn.number, ok=True, key_ref=ref, scope=scope,
                       scope_sent=conn.ke_scope, scope_matches=(scope == conn.ke_scope))
        self.fire("after_key_exchange", conn)

    def on_state_request(self, conn, hdr):
        conn.state_requests += 1
        first = conn.state_requests == 1

        def answer():
            if self.sc["answer_state_requests"]:
                self.send_built(conn, {"kind": "state", "as": self.sc["reply_as"]}, hdr,
                                reply_to=wire.STATE)
            if first:
                self.fire("after_first_state_request", conn)

        self.later_or_now(self.sc["state_reply_delay_ms"], answer, conn)

    def on_session_info_request(self, conn, hdr):
        conn.session_info_requests += 1
        if self.sc["answer_session_info_requests"]:
            self.send_built(conn, {"kind": "session_info", "as": self.sc["reply_as"]}, hdr,
                            reply_to=wire.SESSION_INFO)
        if conn.session_info_requests == 1:
            self.fire("after_first_session_info_request", conn)

    def on_disconnect(self, conn):
        od = self.sc["on_disconnect"]
        if not od:
            return
        for i, st in enumerate(od.get("states", [])):
            self.after(od.get("delay_ms", 0) + i * od.get("gap_ms", 0),
                       lambda st=st: self.send_built(conn, {"kind": "state", "state": st},
                                                     reaction="disconnect"), conn)
        self.run_due_timers()

    def on_reset_stats(self, conn):
        rs = self.sc["on_reset_stats"]
        if not rs:
            return
        self.counters = {k: 0 for k in self.counters}
        if rs.get("send_statistics", True):
            self.send_built(conn, {"kind": "statistics"}, reaction="reset_stats")

    # ----- signals and the loop -------------------------------------------------

    def on_signal(self, signum, _frame):
        if signum in (signal.SIGTERM, signal.SIGINT):
            self.stopping = True
        else:
            self.signals.append(signum)

    def process_signals(self):
        while self.signals:
            self.signals.pop(0)
            self.log.write("signal", name="SIGUSR1")
            if self.restart_on_signal and self.listener is None:
                self.restart_on_signal = False
                self.listen_retrying()
            for conn in list(self.conns):
                self.fire("signal", conn)

    def run(self):
        wake_r, wake_w = socket.socketpair()
        wake_r.setblocking(False)
        wake_w.setblocking(False)
        signal.set_wakeup_fd(wake_w.fileno(), warn_on_full_buffer=False)
        for s in (signal.SIGTERM, signal.SIGINT, signal.SIGUSR1):
            signal.signal(s, self.on_signal)
        self.sel.register(wake_r, selectors.EVENT_READ, ("wake", None))
        self.log.write("start", pid=os.getpid(), scenario=self.sc.get("name", ""),
                       time_scale=self.time_scale)
        self.listen()
        while not self.stopping:
            timeout = None
            if self.timers:
                timeout = max(0.0, self.timers[0][0] - time.monotonic())
            for key, _ in self.sel.select(timeout):
                what, conn = key.data
                if what == "listener":
                    if self.listener is not None:
                        self.accept()
                elif what == "wake":
                    try:
                        while wake_r.recv(64):
                            pass
                    except BlockingIOError:
                        pass
                elif not conn.closed:
                    self.on_readable(conn)
            self.process_signals()
            self.run_due_timers()
            for conn in list(self.conns):
                self.flush(conn)
        for conn in list(self.conns):
            self.close_conn(conn, "agent exiting")
        self.stop_listening()
        self.log.write("exit")
        return 0


def main(argv=None):
    ap = argparse.ArgumentParser(description="Stand-in VPN agent for tests and the demo.")
    ap.add_argument("--port", type=int, default=DEFAULT_PORT,
                    help="port on 127.0.0.1 (default %(default)s; 0 picks a free one)")
    ap.add_argument("--scenario", help="scenario file (JSON); defaults when absent")
    ap.add_argument("--log", help="JSON-lines log of every frame and event ('-' for stdout)")
    ap.add_argument("--ready-file", help="written with pid and port once listening")
    ap.add_argument("--time-scale", type=float, default=1.0,
                    help="factor applied to every delay of the scenario (default 1)")
    args = ap.parse_args(argv)
    try:
        sc = scenario_mod.load(args.scenario)
    except scenario_mod.ScenarioError as e:
        print("agent: bad scenario: %s" % e, file=sys.stderr)
        return 2
    if args.time_scale < 0:
        print("agent: --time-scale must not be negative", file=sys.stderr)
        return 2
    log = JsonLog(args.log)
    agent = Agent(sc, args.port, log, args.time_scale, args.ready_file)
    try:
        return agent.run()
    except OSError as e:
        log.write("fatal", error=str(e))
        print("agent: %s" % e, file=sys.stderr)
        return 1
    finally:
        agent.remove_ready_file()
        log.close()


if __name__ == "__main__":
    sys.exit(main())
