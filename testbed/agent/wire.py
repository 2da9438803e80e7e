"""Framing of the agent link as the agent speaks it.

A frame is a 26-byte header in host byte order ("ONRZ", header length, payload
length, response cookie, request id, transport id, type byte, message id)
followed by the payload: typed attributes whose type and length words are
big-endian, either inline (type | 0x8000, 16-bit value) or length-prefixed.
Numbers inside attribute values are in host byte order.

Used by the agent's single thread only.
"""

import struct

MAGIC = b"ONRZ"
HEADER_LEN = 26
MAX_FRAME = 65535          # header length + payload length must stay at or below this
COOKIE_GENERAL = 0xFFFFFFFFFFFFFFFF
RESPONSE_FLAG = 0x80
TYPE_MASK = 0x1F

# Host order, no padding: magic, header length, payload length, cookie, request id,
# transport id, type byte, message id.
_HEADER = struct.Struct("=4sHHQIIBB")
assert _HEADER.size == HEADER_LEN

# Message ids and the type each is sent with.
NEGOTIATION = 0
START_PARAMETERS = 1
ACK_START = 3
STATISTICS = 4
USER_MESSAGE = 5
PROXY_AUTH = 6
LOCAL_LAN = 7
TERMINATE = 8
RESET_STATS = 10
DISCONNECT = 11
INCAPABLE = 12
CLOSING = 13
STATE = 15
SESSION_INFO = 16
PREFERENCE_UPDATE = 17
ACK_PREFERENCES = 18
CONNECT_IFC_DATA = 19
API_CONNECT = 20
HOST_SELECTION = 22
USER_AUTH = 24
REDIRECT = 28
KEY_EXCHANGE = 29
CONNECT_FAILURE = 30
CERT_EXPIRY = 34

MESSAGE_NAMES = {
    0: "negotiation", 1: "start_parameters", 3: "ack_start", 4: "statistics",
    5: "user_message", 6: "proxy_auth", 7: "local_lan", 8: "terminate", 9: "ack",
    10: "reset_stats", 11: "disconnect", 12: "incapable", 13: "closing", 15: "state",
    16: "session_info", 17: "preference_update", 18: "ack_preferences",
    19: "connect_ifc_data", 20: "api_connect", 21: "pretunnel_failed",
    22: "host_selection", 23: "connect_host", 24: "user_auth", 25: "downloader_request",
    26: "downloader_args", 27: "scep", 28: "redirect", 29: "key_exchange",
    30: "connect_failure", 31: "scep_host", 32: "pretunnel_cancelled", 34: "cert_expiry",
    37: "pretunnel_other", 38: "downloader_request2", 43: "sso_token",
    44: "server_cert_accepted", 45: "event_notification",
}

MESSAGE_TYPES = {
    0: 5, 1: 1, 3: 0, 4: 8, 5: 3, 6: 12, 7: 12, 8: 3, 9: 0, 10: 6, 11: 6, 12: 0, 13: 5,
    15: 4, 16: 8, 17: 7, 18: 0, 19: 1, 20: 12, 21: 1, 22: 12, 23: 1, 24: 12, 26: 9,
    27: 12, 28: 12, 29: 12, 30: 3, 31: 7, 32: 1, 34: 12, 37: 1, 43: 1, 44: 1,
}


class WireError(Exception):
    pass


class Header:
    __slots__ = ("magic", "header_length", "payload_length", "cookie", "request_id",
                 "transport_id", "type_byte", "msg_id")

    def __init__(self, msg_id, type_byte, payload_length=0, cookie=0, request_id=0,
                 transport_id=0, magic=MAGIC, header_length=HEADER_LEN):
        self.magic = magic
        self.header_length = header_length
        self.payload_length = payload_length
        self.cookie = cookie
        self.request_id = request_id
        self.transport_id = transport_id
        self.type_byte = type_byte
        self.msg_id = msg_id

    @property
    def msg_type(self):
        return self.type_byte & TYPE_MASK

    @property
    def is_response(self):
        return bool(self.type_byte & RESPONSE_FLAG)

    def pack(self):
        return _HEADER.pack(self.magic, self.header_length, self.payload_length,
                            self.cookie, self.request_id, self.transport_id,
                            self.type_byte, self.msg_id)

    @classmethod
    def unpack(cls, data):
        if len(data) < HEADER_LEN:
            raise WireError("short header")
        magic, hl, pl, cookie, rid, tid, tb, mid = _HEADER.unpack_from(data, 0)
        return cls(mid, tb, pl, cookie, rid, tid, magic, hl)

    def describe(self):
        return {
            "magic": self.magic.decode("latin-1"),
            "header_length": self.header_length,
            "payload_length": self.payload_length,
            "cookie": self.cookie,
            "request_id": self.request_id,
            "transport_id": self.transport_id,
            "type": self.msg_type,
            "response": self.is_response,
            "id": self.msg_id,
            "name": MESSAGE_NAMES.get(self.msg_id, "unknown"),
        }


class Attr:
    """One attribute: inline (value is an int) or length-prefixed (value is bytes)."""
    __slots__ = ("type", "inline", "value")

    def __init__(self, type_, inline, value):
        self.type = type_
        self.inline = inline
        self.value = value

    def encode(self):
        if self.inline:
            return struct.pack(">HH", self.type | 0x8000, self.value & 0xFFFF)
        if len(self.value) > 0xFFFF:
            raise WireError("attribute value of %d bytes" % len(self.value))
        return struct.pack(">HH", self.type, len(self.value)) + bytes(self.value)

    def describe(self):
        if self.inline:
            return {"type": self.type, "inline": True, "value": self.value}
        return {"type": self.type, "inline": False, "len": len(self.value),
                "hex": bytes(self.value).hex()}


# Builders of attribute values; numbers in host order.
def a_inline(type_, value):
    return Attr(type_, True, int(value))


def a_bytes(type_, data):
    return Attr(type_, False, bytes(data))


def a_u32(type_, value):
    return Attr(type_, False, struct.pack("=I", int(value) & 0xFFFFFFFF))


def a_i32(type_, value):
    return Attr(type_, False, struct.pack("=i", int(value)))


def a_u64(type_, value):
    return Attr(type_, False, struct.pack("=Q", int(value) & 0xFFFFFFFFFFFFFFFF))


def a_bool(type_, value):
    return Attr(type_, False, b"\x01" if value else b"\x00")


def a_str(type_, text):
    return Attr(type_, False, text.encode("utf-8") + b"\x00")


def encode_attrs(attrs):
    return b"".join(a.encode() for a in attrs)


def decode_attrs(payload):
    """Parses a whole body; raises WireError when any attribute is cut short."""
    attrs = []
    off = 0
    n = len(payload)
    while off < n:
        if n - off < 4:
            raise WireError("%d stray bytes at offset %d" % (n - off, off))
        word, second = struct.unpack_from(">HH", payload, off)
        if word & 0x8000:
            attrs.append(Attr(word & 0x7FFF, True, second))
            off += 4
            continue
        if n - off - 4 < second:
            raise WireError("attribute %d at offset %d claims %d bytes, %d remain"
                            % (word, off, second, n - off - 4))
        attrs.append(Attr(word, False, bytes(payload[off + 4:off + 4 + second])))
        off += 4 + second
    return attrs


def build_frame(msg_id, attrs=(), msg_type=None, cookie=0, request_id=0, transport_id=0,
                response=False):
    if msg_type is None:
        msg_type = MESSAGE_TYPES.get(msg_id, 0)
    payload = encode_attrs(attrs)
    type_byte = (msg_type & TYPE_MASK) | (RESPONSE_FLAG if response else 0)
    header = Header(msg_id, type_byte, len(payload), cookie, request_id, transport_id)
    return header.pack() + payload


def find(attrs, type_, occurrence=0):
    """The occurrence-th attribute of a type, or None."""
    if attrs is None:
        return None
    seen = 0
    for a in attrs:
        if a.type == type_:
            if seen == occurrence:
                return a
            seen += 1
    return None


def get_u32(attrs, type_):
    a = find(attrs, type_)
    if a is None or a.inline or len(a.value) != 4:
        return None
    return struct.unpack("=I", a.value)[0]


def get_i32(attrs, type_):
    a = find(attrs, type_)
    if a is None or a.inline or len(a.value) != 4:
        return None
    return struct.unpack("=i", a.value)[0]


def get_inline(attrs, type_):
    a = find(attrs, type_)
    if a is None or not a.inline:
        return None
    return a.value


def get_str(attrs, type_):
    a = find(attrs, type_)
    if a is None or a.inline:
        return None
    return a.value.split(b"\x00", 1)[0].decode("utf-8", "replace")


class FrameReader:
    """Splits a byte stream into frames. Raises WireError on a frame that no reader
    of this format accepts (bad magic, header length below 26, too large)."""

    def __init__(self):
        self.buf = bytearray()

    def feed(self, data):
        self.buf += data

    def next_frame(self):
        if len(self.buf) < HEADER_LEN:
            return None
        hdr = Header.unpack(self.buf)
        if hdr.magic != MAGIC:
            raise WireError("bad magic %r" % bytes(hdr.magic))
        if hdr.header_length < HEADER_LEN:
            raise WireError("header length %d" % hdr.header_length)
        total = hdr.header_length + hdr.payload_length
        if total > MAX_FRAME:
            raise WireError("frame of %d bytes" % total)
        if len(self.buf) < total:
            return None
        frame = bytes(self.buf[:total])
        del self.buf[:total]
        return hdr, frame
