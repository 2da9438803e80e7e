"""Attribute lists of the messages the agent sends, built from scenario fields.

Each builder takes plain JSON values and returns a list of wire.Attr in the order
the agent writes them. Fields that are absent (or null) are left out of the
message, so a scenario can also send incomplete messages on purpose.

Used by the agent's single thread only.
"""

import ipaddress
import struct

import wire


class MessageError(Exception):
    pass


def _present(fields, name):
    return name in fields and fields[name] is not None


# State message (id 15): name -> (attribute, encoding). Tunnel attributes 4-7 come
# from the "tunnels" list, one set per tunnel in tunnel order.
STATE_FIELDS = [
    ("session_state", 1, "u32"),
    ("tunnel_count", 2, "u32"),
    ("active_tunnel_index", 3, "u32"),
    ("aggregate_state", 8, "u32"),
    ("net_env", 9, "u32"),
    ("net_ctrl", 10, "u32"),
    ("net_type", 11, "u32"),
    ("dkv_status", 12, "u32"),
    ("dkv_host", 13, "str"),
    ("substate", 14, "u32"),
    ("mgmt_state", 15, "u32"),
    ("mgmt_substate", 16, "u32"),
    ("user_tunnel_only", 17, "bool"),
    ("mgmt_host", 18, "str"),
    ("qp_browser", 19, "bool"),
]
STATE_NAMES = {name for name, _, _ in STATE_FIELDS} | {"tunnels"}
TUNNEL_FIELDS = [("state", 4), ("protocol_version", 5), ("cipher", 6), ("compression", 7)]


def _scalar(type_, encoding, value):
    if encoding == "u32":
        return wire.a_u32(type_, value)
    if encoding == "i32":
        return wire.a_i32(type_, value)
    if encoding == "u64":
        return wire.a_u64(type_, value)
    if encoding == "bool":
        return wire.a_bool(type_, value)
    if encoding == "str":
        return wire.a_str(type_, value)
    if encoding == "inline":
        return wire.a_inline(type_, value)
    raise MessageError("unknown encoding %s" % encoding)


def state_attrs(state):
    unknown = set(state) - STATE_NAMES
    if unknown:
        raise MessageError("unknown state fields: %s" % ", ".join(sorted(unknown)))
    out = []
    tunnels = state.get("tunnels") or []
    for name, type_, enc in STATE_FIELDS:
        if name == "tunnel_count" and not _present(state, name) and tunnels:
            out.append(wire.a_u32(2, len(tunnels)))
        elif _present(state, name):
            out.append(_scalar(type_, enc, state[name]))
        if type_ == 3:
            # Per-tunnel sets follow the tunnel count and active index.
            for t in tunnels:
                for tname, ttype in TUNNEL_FIELDS:
                    if _present(t, tname):
                        out.append(wire.a_u32(ttype, t[tname]))
    return out


# Session information (id 16).
def _route(text):
    net = ipaddress.ip_network(text, strict=False)
    raw = net.network_address.packed
    kind = 1 if net.version == 6 else 0
    return raw + bytes(16 - len(raw)) + struct.pack("=BB", kind, net.prefixlen)


def _dyn_route(item):
    if isinstance(item, str):
        item = {"route": item}
    host = item.get("host", "").encode("utf-8")[:99]
    return _route(item["route"]) + host + bytes(100 - len(host))


def _fw_rule(item):
    dst = item.get("dst", "0.0.0.0").encode("utf-8")[:63]
    sp = item.get("src_ports", [0, 65535])
    dp = item.get("dst_ports", [0, 65535])
    return (struct.pack("=III", item.get("interface", 1), item.get("permission", 1),
                        item.get("protocol", 4))
            + struct.pack("=HHHH", sp[0], sp[1], dp[0], dp[1])
            + dst + bytes(64 - len(dst))
            + struct.pack("=I", item.get("prefix", 32)))


SESSION_FIELDS = [
    ("client_ipv4", 1, "str"),
    ("client_ipv6", 2, "str"),
    ("sg_addr", 3, "str"),
    ("sg_host", 4, "str"),
    ("proxy_ip", 5, "str"),
    ("proxy_host", 6, "str"),
    ("proxy_port", 7, "inline"),
    ("tunneling_mode_v4", 8, "inline"),
    ("tunneling_mode_v6", 9, "inline"),
    ("secure_routes_v4", 10, "routes"),
    ("secure_routes_v6", 11, "routes"),
    ("dyn_secure_routes_v4", 12, "dyn_routes"),
    ("dyn_secure_routes_v6", 13, "dyn_routes"),
    ("dyn_split_include", 14, "str"),
    ("applied_secure_v4", 15, "inline"),
    ("applied_secure_v6", 16, "inline"),
    ("nonsecure_routes_v4", 17, "routes"),
    ("nonsecure_routes_v6", 18, "routes"),
    ("dyn_nonsecure_routes_v4", 19, "dyn_routes"),
    ("dyn_nonsecure_routes_v6", 20, "dyn_routes"),
    ("dyn_split_exclude", 21, "str"),
    ("applied_nonsecure_v4", 22, "inline"),
    ("applied_nonsecure_v6", 23, "inline"),
    ("operating_mode", 24, "u32"),
    ("invoked_by", 25, "str"),
    ("quarantine", 26, "inline"),
    ("always_on", 27, "inline"),
    ("gqf_message", 28, "str"),
    ("fw_rules", 29, "fw_rules"),
    ("vpn_protocol", 30, "inline"),
    ("admin_domain", 31, "str"),
    ("profile_name", 32, "str"),
    ("connect_script", 33, "str"),
    ("disconnect_script", 34, "str"),
    ("scope", 35, "inline"),
    ("sg_friendly_name", 36, "str"),
    ("sso_logout_url", 37, "str"),
]
SESSION_NAMES = {name for name, _, _ in SESSION_FIELDS}


def session_info_attrs(info):
    unknown = set(info) - SESSION_NAMES
    if unknown:
        raise MessageError("unknown session_info fields: %s" % ", ".join(sorted(unknown)))
    out = []
    for name, type_, enc in SESSION_FIELDS:
        if not _present(info, name):
            continue
        value = info[name]
        if enc == "routes":
            out.extend(wire.a_bytes(type_, _route(r)) for r in value)
        elif enc == "dyn_routes":
            out.extend(wire.a_bytes(type_, _dyn_route(r)) for r in value)
        elif enc == "fw_rules":
            out.extend(wire.a_bytes(type_, _fw_rule(r)) for r in value)
        else:
            out.append(_scalar(type_, enc, value))
    return out


# Statistics (id 4): one attribute of 16-byte records (key, 4 padding bytes, value),
# keys ascending.
def counter_key(item):
    if isinstance(item, dict):
        cat, sub, typ = item["category"], item["subcategory"], item["type"]
    else:
        cat, sub, typ = item[0], item[1], item[2]
    return ((cat << 24) | (sub << 16) | typ) & 0xFFFFFFFF


def counter_value(item):
    return item["value"] if isinstance(item, dict) else item[3]


def counters_from_list(items):
    return {counter_key(s): counter_value(s) for s in items}


def statistics_attrs(counters):
    records = b"".join(struct.pack("=IIQ", key, 0, counters[key] & 0xFFFFFFFFFFFFFFFF)
                       for key in sorted(counters))
    return [wire.a_bytes(1, records)]


def user_message_attrs(f):
    out = []
    if _present(f, "message_type"):
        out.append(wire.a_inline(1, f["message_type"]))
    if _present(f, "text"):
        out.append(wire.a_str(2, f["text"]))
    args = f.get("args") or []
    for a in args:
        out.append(wire.a_str(3, a))
    if _present(f, "arg_count") or args:
        out.append(wire.a_inline(4, f.get("arg_count", len(args))))
    parts = f.get("parts") or []
    for p in parts:
        text, translate = (p["text"], p.get("translate", False)) if isinstance(p, dict) else p
        out.append(wire.a_str(5, text))
        out.append(wire.a_inline(6, 1 if translate else 0))
    if _present(f, "part_count") or parts:
        out.append(wire.a_inline(7, f.get("part_count", len(parts))))
    return out


def terminate_attrs(f):
    out = []
    if _present(f, "reason"):
        out.append(wire.a_inline(1, f["reason"]))
    if _present(f, "delay_limit_ms"):
        out.append(wire.a_u64(2, f["delay_limit_ms"]))
    return out


def strings(f, table):
    """Attributes of the string fields named in table (name -> attribute)."""
    return [wire.a_str(t, f[name]) for name, t in table if _present(f, name)]


PROXY_FIELDS = [("server", 1), ("realm", 2), ("scheme", 3), ("error_message", 7),
                ("sg_domain", 8)]
REDIRECT_FIELDS = [("address", 1), ("primary_ip", 2), ("secondary_ip", 3)]


def raw_attrs(items, keyring=None):
    """Free-form attributes: {"type": t} with one of inline, hex, str, u32, i32, u64;
    "protected": true encrypts the value bytes with the newest exchanged key."""
    out = []
    for s in items:
        t = s["type"]
        if "inline" in s:
            a = wire.a_inline(t, s["inline"])
        elif "hex" in s:
            a = wire.a_bytes(t, bytes.fromhex(s["hex"]))
        elif "str" in s:
            a = wire.a_str(t, s["str"])
        elif "u32" in s:
            a = wire.a_u32(t, s["u32"])
        elif "i32" in s:
            a = wire.a_i32(t, s["i32"])
        elif "u64" in s:
            a = wire.a_u64(t, s["u64"])
        else:
            raise MessageError("raw attribute %r has no value" % s)
        if s.get("protected"):
            if keyring is None or not keyring.has_key():
                raise MessageError("protected attribute before any key exchange")
            plain = struct.pack("=H", a.value) if a.inline else a.value
            a = wire.a_bytes(t, keyring.protect(plain))
        out.append(a)
    return out
