"""Scenario files of the stand-in agent: defaults, loading and checks.

A scenario is one JSON object; every key is optional and falls back to the
defaults below (objects are merged one level deep, lists and scalars replaced).
README.md describes each key.
"""

import copy
import json
import re

import messages
import pretunnel

DEFAULTS = {
    "name": "",
    "negotiation": {
        "answer": True,
        "grant": None,              # null: grant what the client asked for
        "policy": 0,                # active-client policy: 1 TND, 2 FIPS, 4 Always-On
        "same_app_count": 0,
        "application": "",          # name in the answer (the master's name); empty: left out
        "notifications": [],        # other-application notices sent after the answer
    },
    "key_exchange": {
        "send": "auto",             # auto: when the grant holds bit 12 (full, management)
        "scope": None,              # null: 1 when the grant holds bit 11, else 0; "omit"
        "delay_ms": 0,
    },
    "state": {"session_state": 4, "substate": 0, "net_env": 32, "net_ctrl": 2, "net_type": 1},
    "answer_state_requests": True,
    "state_reply_delay_ms": 0,
    "session_info": {
        "client_ipv4": "10.8.0.2",
        "sg_addr": "192.0.2.1",
        "sg_host": "vpn.example.test",
        "tunneling_mode_v4": 0,
        "secure_routes_v4": ["10.0.0.0/8"],
        "operating_mode": 0,
        "vpn_protocol": 0,
        "profile_name": "example.xml",
    },
    "answer_session_info_requests": True,
    "reply_as": "response",          # routing of those answers: "response" or "notice"
    "statistics": {
        "counters": [[2, 7, 1, 4096], [2, 7, 2, 8192], [2, 7, 3, 32], [2, 7, 4, 64],
                     [2, 7, 5, 3000], [2, 7, 6, 6000], [1, 7, 21, 60]],
    },
    "on_disconnect": {
        "states": [{"session_state": 3, "substate": 0}, {"session_state": 4, "substate": 0}],
        "delay_ms": 0,
        "gap_ms": 0,
    },
    "on_reset_stats": {"send_statistics": True},
    "auto_ack": {"1": 0, "17": 0},   # request id -> acknowledgement value (ids 3 and 18)
    "incapable_for": [],
    "protected_ids": [19, 24],
    # Answer to a connect-interface request (id 19): "answer" false sends none; "result"
    # (attribute 2) and "set" ({"type": {"str"|"u16"|...: value}}) change the record sent
    # back; "delay_ms", "times" (copies sent), "request_id" (override).
    "connect_ifc": {"answer": True, "result": None, "set": {}, "delay_ms": 0, "times": 1},
    "knobs": [],
    "pushes": [],
    # Relay of the aggregate-authentication documents to an HTTPS gateway (gateway_relay.py);
    # null: none.
    "gateway_relay": None,
}
DEFAULTS.update(copy.deepcopy(pretunnel.DEFAULTS))

KNOB_KEYS = {"connections", "mute", "write_mode", "byte_delay_ms"}
WRITE_MODES = {"normal", "bytewise", "coalesce"}

# Keys that every push understands; the rest belong to its kind.
CONTROL_KEYS = {"at", "delay_ms", "every_ms", "times", "connections", "repeat", "nth", "kind", "as",
                "cookie", "request_id", "transport_id", "response_flag", "msg_type", "msg_id"}

# Kinds that build one message.
MESSAGE_KINDS = {
    "state", "statistics", "session_info", "user_message", "terminate", "connect_failure",
    "closing", "local_lan", "proxy_request", "host_selection", "api_connect",
    "cert_expiry", "redirect", "key_exchange", "incapable", "ack", "notification", "raw",
    "user_auth",
}
# Kinds that misbehave or act on the link.
ACTION_KINDS = {
    "unmatched_response", "bad_magic", "bad_header_length", "oversize",
    "truncated_attribute", "close_mid_message", "burst", "close", "stop_restart", "mode",
}
KINDS = MESSAGE_KINDS | ACTION_KINDS

TRIGGER_RE = re.compile(r"^(accept|after_negotiation|after_key_exchange|"
                        r"after_first_state_request|after_first_session_info_request|"
                        r"signal|on_message:\d{1,3})$")


class ScenarioError(Exception):
    pass


def _check_push(p, where):
    if not isinstance(p, dict):
        raise ScenarioError("%s: not an object" % where)
    kind = p.get("kind")
    if kind not in KINDS:
        raise ScenarioError("%s: unknown kind %r" % (where, kind))
    at = p.get("at", "accept")
    if not TRIGGER_RE.match(at):
        raise ScenarioError("%s: unknown trigger %r" % (where, at))
    if p.get("every_ms") is not None and not (isinstance(p["every_ms"], (int, float))
                                              and p["every_ms"] > 0):
        raise ScenarioError("%s: every_ms must be a positive number" % where)
    if p.get("nth") is not None and not (isinstance(p["nth"], int) and p["nth"] > 0):
        raise ScenarioError("%s: nth must be a positive whole number" % where)
    if p.get("as") not in (None, "notice", "request", "response"):
        raise ScenarioError("%s: 'as' must be notice, request or response" % where)
    if kind == "state" and "state" in p:
        unknown = set(p["state"]) - messages.STATE_NAMES
        if unknown:
            raise ScenarioError("%s: unknown state fields %s" % (where, sorted(unknown)))
    if kind == "session_info" and "session_info" in p:
        unknown = set(p["session_info"]) - messages.SESSION_NAMES
        if unknown:
            raise ScenarioError("%s: unknown session_info fields %s" % (where, sorted(unknown)))
    if kind == "mode":
        _check_knob(p, where, extra=CONTROL_KEYS)
    if kind == "burst":
        frames = p.get("frames")
        if not isinstance(frames, list) or not frames:
            raise ScenarioError("%s: burst needs a non-empty 'frames' list" % where)
        for i, f in enumerate(frames):
            _check_push(f, "%s.frames[%d]" % (where, i))
            if f["kind"] not in MESSAGE_KINDS:
                raise ScenarioError("%s.frames[%d]: a burst holds messages only" % (where, i))
    if "message" in p:
        _check_push(p["message"], where + ".message")
        if p["message"]["kind"] not in MESSAGE_KINDS:
            raise ScenarioError("%s.message: must be a message kind" % where)


def _check_knob(k, where, extra=()):
    unknown = set(k) - KNOB_KEYS - set(extra)
    if unknown:
        raise ScenarioError("%s: unknown knob keys %s" % (where, sorted(unknown)))
    if "write_mode" in k and k["write_mode"] not in WRITE_MODES:
        raise ScenarioError("%s: write_mode must be one of %s" % (where, sorted(WRITE_MODES)))


def normalise(raw):
    if not isinstance(raw, dict):
        raise ScenarioError("a scenario is a JSON object")
    unknown = set(raw) - set(DEFAULTS)
    if unknown:
        raise ScenarioError("unknown scenario keys: %s" % ", ".join(sorted(unknown)))
    sc = copy.deepcopy(DEFAULTS)
    for key, value in raw.items():
        if key in ("state", "session_info"):
            sc[key] = copy.deepcopy(value)     # replaced whole: the message carries exactly these
        elif isinstance(sc[key], dict) and isinstance(value, dict) and key != "auto_ack":
            sc[key].update(copy.deepcopy(value))
        else:
            sc[key] = copy.deepcopy(value)
    if sc["reply_as"] not in ("response", "notice"):
        raise ScenarioError("reply_as must be response or notice")
    if isinstance(sc["knobs"], dict):
        sc["knobs"] = [sc["knobs"]]
    for i, k in enumerate(sc["knobs"]):
        _check_knob(k, "knobs[%d]" % i)
    for i, p in enumerate(sc["pushes"]):
        _check_push(p, "pushes[%d]" % i)
    try:
        messages.state_attrs(sc["state"])
        messages.session_info_attrs(sc["session_info"])
        messages.counters_from_list(sc["statistics"]["counters"])
    except (messages.MessageError, KeyError, IndexError, TypeError, ValueError) as e:
        raise ScenarioError(str(e)) from None
    try:
        pretunnel.check_scenario(sc)
    except pretunnel.PreTunnelError as e:
        raise ScenarioError(str(e)) from None
    relay = sc["gateway_relay"]
    if relay is not None and (not isinstance(relay, dict) or "port" not in relay or "ca_file" not in relay):
        raise ScenarioError("gateway_relay needs port and ca_file")
    if sc["on_disconnect"]:
        for st in sc["on_disconnect"].get("states", []):
            unknown = set(st) - messages.STATE_NAMES
            if unknown:
                raise ScenarioError("on_disconnect: unknown state fields %s" % sorted(unknown))
    return sc


def load(path):
    if path is None:
        return normalise({})
    try:
        with open(path, encoding="utf-8") as f:
            raw = json.load(f)
    except (OSError, ValueError) as e:
        raise ScenarioError("%s: %s" % (path, e)) from None
    return normalise(raw)
