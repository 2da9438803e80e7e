"""The agent's side of the start parameters (id 1) and the pre-tunnel notifications
(ids 21, 23, 32, 37, 43, 44).

Start parameters: the attribute order is checked against the order in which the
library must write them, the message is logged as a "start_parameters" event, and
the agent acknowledges (id 3) with the scenario's value (a mis-ordered message with
"bad_order_ack"); after an acknowledgement of 0 it reports the scenario's states
(by default Connecting, then Connected).

Notifications are logged as "pretunnel" events. The connect-host notification
(23) and the token decoding (43) are answered as responses to the request, one
scenario answer per request in order (the last one repeats): complete, incomplete
(required attributes left out), late (after a delay) or not at all.

Used by the agent's single thread only.
"""

import struct

import wire

NOTIFY_CONNECT_FAILED = 21
NOTIFY_CONNECT_HOST = 23
NOTIFY_CONNECT_ABANDONED = 32
NOTIFY_UNUSED = 37
SSO_TOKEN_DECODE = 43
NOTIFY_ACCEPTED_SERVER_CERT = 44
NOTIFICATION_IDS = {NOTIFY_CONNECT_FAILED, NOTIFY_CONNECT_HOST, NOTIFY_CONNECT_ABANDONED,
                    NOTIFY_UNUSED, SSO_TOKEN_DECODE, NOTIFY_ACCEPTED_SERVER_CERT}

DEFAULTS = {
    "start_parameters": {
        "bad_order_ack": 11,       # acknowledgement of a message in the wrong order
        "states": [{"session_state": 0, "substate": 0}, {"session_state": 1, "substate": 0}],
        "gap_ms": 0,
    },
    "connect_host": {"answers": []},   # per request; empty: complete answers
    "sso_decode": {"answers": []},     # per request; empty: immediate answers
}

CONNECT_HOST_MODES = {"complete", "incomplete", "late", "none"}
SSO_MODES = {"answer", "late", "none"}
LATE_DELAY_MS = 120000             # twice the library's wait for either answer

INVOKED_BY = {"ie": 1, "ff": 2, "sa": 3, "gc": 4, "tc": 5, "vg": 6}

# Start parameters: each step is (types it may be, required). Steps 19 and 18 depend on
# the VPN type and are filled in by expected_steps.
_HEAD = [({13}, True), ({17}, True), ({9}, False), ({11}, False), ({21}, False), ({22}, False),
         ({23}, False), ({25}, False), ({24}, True), ({26}, False), ({30, 27}, False),
         ({31, 28}, False), ({32, 29}, False)]
_TAIL = [({1}, True), ({7}, True), ({34}, True), ({2}, True), ({15}, True), ({12}, True),
         ({3}, True), ({6}, True), ({35}, False), ({36}, False), ({37}, True)]
INLINE_TYPES = {14, 17, 18, 20, 24, 33}


class PreTunnelError(Exception):
    pass


def check_scenario(sc):
    """Raises PreTunnelError for answers a scenario cannot mean."""
    for a in sc["connect_host"].get("answers", []):
        if a.get("mode", "complete") not in CONNECT_HOST_MODES:
            raise PreTunnelError("connect_host: mode must be one of %s" % sorted(CONNECT_HOST_MODES))
    for a in sc["sso_decode"].get("answers", []):
        if a.get("mode", "answer") not in SSO_MODES:
            raise PreTunnelError("sso_decode: mode must be one of %s" % sorted(SSO_MODES))


def expected_steps(vpn_type):
    steps = list(_HEAD)
    if vpn_type == 2:
        steps += [({19}, False), ({18}, True)]
    return steps + _TAIL


def order_problems(attrs):
    """What is wrong with the order (and encoding) of a start-parameters message."""
    problems = []
    vpn = wire.find(attrs, 17)
    vpn_type = vpn.value if vpn is not None and vpn.inline else None
    seen = set()
    for a in attrs:
        if a.type in seen:
            problems.append("attribute %d repeated" % a.type)
        seen.add(a.type)
        if a.inline != (a.type in INLINE_TYPES):
            problems.append("attribute %d %s" % (a.type, "inline" if a.inline else "not inline"))
    i = 0
    for types, required in expected_steps(vpn_type):
        if i < len(attrs) and attrs[i].type in types:
            i += 1
        elif required:
            got = attrs[i].type if i < len(attrs) else "the end"
            problems.append("expected attribute %s, found %s at position %d"
                            % ("/".join(str(t) for t in sorted(types)), got, i))
            return problems
    if i < len(attrs):
        problems.append("unexpected attribute %d at position %d" % (attrs[i].type, i))
    code = wire.get_str(attrs, 15)
    number = wire.get_u32(attrs, 12)
    if code is not None and number != INVOKED_BY.get(code, 0):
        problems.append("invoked-by number %s for code %r" % (number, code))
    return problems


def on_start_parameters(agent, conn, hdr, attrs):
    conf = agent.sc["start_parameters"]
    attrs = attrs or []
    problems = order_problems(attrs)
    ack = agent.sc["auto_ack"].get(str(wire.START_PARAMETERS))
    if problems and ack is not None:
        ack = conf["bad_order_ack"]
    cookie = wire.find(attrs, 2)
    agent.log.write("start_parameters", conn=conn.number, order=[a.type for a in attrs],
                    order_ok=not problems, problems=problems,
                    vpn_type=wire.get_inline(attrs, 17), profile=wire.get_str(attrs, 13),
                    sg_url=wire.get_str(attrs, 1), pid=wire.get_i32(attrs, 3),
                    desktop=wire.get_str(attrs, 6), invoked_by=wire.get_str(attrs, 15),
                    invoked_by_number=wire.get_u32(attrs, 12),
                    cookie_len=None if cookie is None else len(cookie.value), ack=ack)
    if ack is None:
        return
    agent.send_built(conn, {"kind": "ack", "ack_id": wire.ACK_START, "value": ack}, hdr,
                     reply_to=wire.START_PARAMETERS)
    if ack != 0:
        return
    for i, st in enumerate(conf.get("states", [])):
        agent.later_or_now(i * conf.get("gap_ms", 0),
                           lambda st=st: agent.send_built(conn, {"kind": "state", "state": st},
                                                          reaction="start_parameters"), conn)


def _next_answer(conn, msg_id, answers):
    counts = conn.__dict__.setdefault("pretunnel_requests", {})
    n = counts.get(msg_id, 0)
    counts[msg_id] = n + 1
    if not answers:
        return n, {}
    return n, answers[min(n, len(answers) - 1)]


def describe_notification(attrs):
    pid = wire.find(attrs, 3)
    flag = wire.find(attrs, 9)
    return {
        "host": wire.get_str(attrs, 1),
        "profile": wire.get_str(attrs, 5),
        "protocol": wire.get_str(attrs, 2),
        "pid": struct.unpack("=i", pid.value)[0] if pid is not None and len(pid.value) == 4 else None,
        "determine_proxy": (flag.value != b"\x00") if flag is not None and not flag.inline else None,
        "scope": wire.get_u32(attrs, 22),
        "token": wire.get_str(attrs, 25),
        "order": [a.type for a in attrs],
    }


def connect_host_attrs(request_attrs, a):
    """The answer's attributes in the order the agent writes them; "omit" leaves some out
    (an incomplete answer leaves out the proxy string unless told otherwise)."""
    mode = a.get("mode", "complete")
    omit = set(a.get("omit", [13] if mode == "incomplete" else []))
    cont = a.get("continue", True)
    host = a.get("host", wire.get_str(request_attrs, 1) or "")
    out = [
        wire.a_str(1, host),
        wire.a_str(13, a.get("proxy_string", "")),
        wire.a_bool(14, a.get("requires_proxy", False)),
        wire.a_bool(15, a.get("might_require_proxy", False)),
        wire.a_bool(4, cont),
        wire.a_str(17, a.get("platform_version", "6.1.0")),
        wire.a_str(18, a.get("device_type", "stand-in")),
        wire.a_str(16, a.get("device_unique_id", "UID-0001")),
        wire.a_str(21, a.get("device_global_unique_id", "GUID-0001")),
        wire.a_str(20, a.get("device_name", "standin-host")),
        wire.a_str(19, a.get("mac_addresses", "00-11-22-33-44-55$true$")),
        wire.a_str(23, a.get("strap_public_key", "strap-public")),
        wire.a_str(24, a.get("strap_dh_public_key", "strap-dh-public")),
    ]
    if cont:
        out.append(wire.a_str(6, a.get("primary", "192.0.2.10")))
        if a.get("secondary") is not None:
            out.append(wire.a_str(7, a["secondary"]))
    else:
        out.append(wire.a_u32(8, a.get("stop_reason", 9)))
    return [x for x in out if x.type not in omit]


def on_notification(agent, conn, hdr, attrs):
    attrs = attrs or []
    mid = hdr.msg_id
    agent.log.write("pretunnel", conn=conn.number, id=mid, name=wire.MESSAGE_NAMES.get(mid),
                    request_id=hdr.request_id, cookie=hdr.cookie, **describe_notification(attrs))
    if mid == NOTIFY_CONNECT_HOST:
        n, a = _next_answer(conn, mid, agent.sc["connect_host"].get("answers", []))
        mode = a.get("mode", "complete")
        if mode == "none":
            return
        out = connect_host_attrs(attrs, a)
        delay = a.get("delay_ms", LATE_DELAY_MS if mode == "late" else 0)
    elif mid == SSO_TOKEN_DECODE:
        n, a = _next_answer(conn, mid, agent.sc["sso_decode"].get("answers", []))
        mode = a.get("mode", "answer")
        if mode == "none":
            return
        decoded = a.get("decoded", "decoded:" + (wire.get_str(attrs, 25) or ""))
        out = [wire.a_str(26, decoded)]
        delay = a.get("delay_ms", LATE_DELAY_MS if mode == "late" else 0)
    else:
        return

    def answer():
        # A response to the request: its cookie and request id, this connection's transport id.
        frame = wire.build_frame(mid, out, wire.MESSAGE_TYPES[mid], hdr.cookie, hdr.request_id,
                                 conn.transport_id, True)
        agent.send(conn, frame, reply_to=mid, answer=n + 1, mode=mode)

    agent.later_or_now(delay, answer, conn)
