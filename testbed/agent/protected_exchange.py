"""The protected exchanges of the stand-in agent: connect-interface data (id 19) and
user authentication (id 24).

Every attribute value of these messages is a protected record (protect.py). The agent
decrypts each value of a received message with the key it took in the key exchange
(the record names the key by its reference), logs the decrypted values, and writes its
own values encrypted under the newest key.

- Connect-interface request (id 19, from the client): logged as a `connect_ifc` event
  (`values`: one entry per attribute in order, `type`, `plain_hex` and the decoded
  `value`; `key_ref` and `key_hex` of the key the first value named, so that a test can
  decrypt a value itself). Then answered, as the response to the request, with every
  attribute but the request type (1) re-encrypted, after the scenario's `connect_ifc`
  changes.
- User-authentication answer (id 24, response from the client): logged as a
  `user_auth_answer` event with the decoded values.
- `user_auth` push (id 24 [request]): `auth_kind` (attribute 0) and `fields`, raw-style
  attributes ({"type", one of "str"/"hex"/"u16"/"u32"/"i64"/"byte"}), all protected.

Used by the agent's single thread only.
"""

import struct

import messages
import protect
import wire

# Decoding of the connect-interface attributes for the log: text, numbers, flags; the
# rest (the proxy's own cipher forms, the reply body) stays hex.
CONNECT_IFC_FORMS = {}
for _t in (4, 5, 6, 7, 8, 9, 12, 15, 16, 17, 18, 19, 24, 25, 26, 27, 31, 32, 33, 34, 35,
           42, 45, 46, 47, 48, 50, 51, 57, 58, 59):
    CONNECT_IFC_FORMS[_t] = "str"
for _t in (1, 10, 11, 20, 28, 29, 43, 44, 54, 55):
    CONNECT_IFC_FORMS[_t] = "u16"
for _t in (3, 36, 37, 38, 39):
    CONNECT_IFC_FORMS[_t] = "i32"
for _t in (49, 52, 53):
    CONNECT_IFC_FORMS[_t] = "bool"
CONNECT_IFC_FORMS[2] = "i64"
CONNECT_IFC_FORMS[56] = "u32"

USER_AUTH_FORMS = {0: "u16", 7: "u32", 8: "u32", 17: "i64", 18: "byte", 24: "u16"}
for _t in (1, 2, 3, 4, 5, 10, 11, 13, 14, 19, 20, 21, 23):
    USER_AUTH_FORMS[_t] = "str"

CONNECT_MESSAGE_TYPE = 1

_PACK = {"u16": "=H", "u32": "=I", "i32": "=i", "i64": "=q", "byte": "=B"}


class ExchangeError(messages.MessageError):
    pass


def decode(form, plain):
    """The value of a decrypted attribute as the log shows it."""
    if form == "str":
        text = plain[:-1] if plain.endswith(b"\x00") else plain
        return text.decode("utf-8", "replace")
    if form == "bool":
        return len(plain) == 1 and plain != b"\x00"
    if form in _PACK and len(plain) == struct.calcsize(_PACK[form]):
        return struct.unpack(_PACK[form], plain)[0]
    return plain.hex()


def encode(item):
    """Plain bytes of a raw-style value: {"str"}, {"hex"}, {"u16"}, {"u32"}, {"i32"},
    {"i64"}, {"byte"} or {"bool"}."""
    if "str" in item:
        return item["str"].encode("utf-8") + b"\x00"
    if "hex" in item:
        return bytes.fromhex(item["hex"])
    if "bool" in item:
        return b"\x01" if item["bool"] else b"\x00"
    for form, fmt in _PACK.items():
        if form in item:
            return struct.pack(fmt, int(item[form]))
    raise ExchangeError("value %r has no form" % item)


def user_auth_request(p, keyring):
    """Attributes of a user-authentication request push."""
    if not keyring.has_key():
        raise ExchangeError("protected message before any key exchange")
    attrs = [wire.a_bytes(0, keyring.protect(struct.pack("=H", int(p["auth_kind"]))))]
    for item in p.get("fields", []):
        attrs.append(wire.a_bytes(item["type"], keyring.protect(encode(item))))
    return attrs


class ProtectedExchange:
    def __init__(self, agent):
        self.agent = agent

    def _decrypt(self, attrs, forms):
        """(type, plain) of every attribute, and the log entries; raises ProtectError."""
        plains, values = [], []
        for a in attrs:
            if a.inline:
                raise protect.ProtectError("attribute %d is not protected" % a.type)
            plain = self.agent.keys.unprotect(a.value)
            plains.append((a.type, plain))
            values.append({"type": a.type, "plain_hex": plain.hex(),
                           "value": decode(forms.get(a.type), plain)})
        return plains, values

    def _key_of(self, attrs):
        for a in attrs:
            if not a.inline and len(a.value) >= protect.RECORD_HEADER:
                ref = struct.unpack_from("=I", a.value, 0)[0]
                try:
                    ref, key = self.agent.keys.key_for(ref)
                except protect.ProtectError:
                    return None, None
                return ref, key.hex()
        return None, None

    def on_connect_ifc_request(self, conn, hdr, attrs):
        log = self.agent.log
        if attrs is None:
            log.write("connect_ifc", conn=conn.number, ok=False, error="unreadable body")
            return
        try:
            plains, values = self._decrypt(attrs, CONNECT_IFC_FORMS)
        except protect.ProtectError as e:
            log.write("connect_ifc", conn=conn.number, ok=False, error=str(e))
            return
        key_ref, key_hex = self._key_of(attrs)
        log.write("connect_ifc", conn=conn.number, ok=True, request_id=hdr.request_id,
                  key_ref=key_ref, key_hex=key_hex, values=values)
        cfg = self.agent.sc["connect_ifc"]
        if not cfg.get("answer", True):
            return
        try:
            answer = self._answer_attrs(plains, cfg)
        except (ExchangeError, protect.ProtectError, KeyError, TypeError, ValueError) as e:
            log.write("push_failed", conn=conn.number, kind="connect_ifc_answer", error=str(e))
            return
        request_id = cfg.get("request_id", hdr.request_id)
        frame = wire.build_frame(wire.CONNECT_IFC_DATA, answer, 1, hdr.cookie, request_id,
                                 conn.transport_id, True)
        for n in range(int(cfg.get("times", 1))):
            self.agent.later_or_now(
                cfg.get("delay_ms", 0),
                lambda n=n: self.agent.send(conn, frame, reply_to=wire.CONNECT_IFC_DATA,
                                            reaction="connect_ifc_answer", copy=n + 1),
                conn)

    def _answer_attrs(self, plains, cfg):
        """The record as received (without the request type), with the scenario's
        changes: "result" (attribute 2) and "set" ({"type": value}), re-encrypted."""
        changes = {int(t): encode(v) for t, v in cfg.get("set", {}).items()}
        if cfg.get("result") is not None:
            changes[2] = struct.pack("=q", int(cfg["result"]))
        out = []
        for t, plain in plains:
            if t == CONNECT_MESSAGE_TYPE:
                continue
            out.append(wire.a_bytes(t, self.agent.keys.protect(changes.pop(t, plain))))
        for t, plain in changes.items():
            out.append(wire.a_bytes(t, self.agent.keys.protect(plain)))
        return out

    def on_user_auth_answer(self, conn, hdr, attrs):
        log = self.agent.log
        if attrs is None:
            log.write("user_auth_answer", conn=conn.number, ok=False, error="unreadable body")
            return
        try:
            _plains, values = self._decrypt(attrs, USER_AUTH_FORMS)
        except protect.ProtectError as e:
            log.write("user_auth_answer", conn=conn.number, ok=False, error=str(e))
            return
        log.write("user_auth_answer", conn=conn.number, ok=True, request_id=hdr.request_id,
                  values=values)
        if self.agent.relay is not None:
            self.agent.relay.on_answer(conn, _plains)
