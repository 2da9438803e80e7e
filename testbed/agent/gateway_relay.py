"""Relay of the aggregate-authentication documents between the client and a gateway.

An IKEv2 agent carries the gateway's aggregate-authentication documents to the client in
user-authentication requests (id 24, kind 1) and the client's answers back to the gateway.
With the scenario key "gateway_relay" the stand-in agent does that against a real HTTPS peer
(the stand-in gateway on 127.0.0.1), so that the gateway, not the agent, judges the answers:

- when the client's start parameters arrive, it posts `init` (an init document) to the
  gateway and sends the gateway's reply to the client as a kind-1 request;
- each kind-1 answer of the client (attribute 1, the document) is posted to the gateway and
  the gateway's reply goes to the client the same way;
- before the n-th gateway document named in `thumbprint_before` it asks for the client
  certificate (kind 3), as the IKE exchange does with the first certificate, and sends the
  document once that is answered;
- after a "complete" document it relays nothing more.

Keys: `host` (the gateway's name, checked against its certificate; default "vpn.test"),
`address` (default "127.0.0.1"), `port`, `ca_file` (PEM CAs that the agent trusts), `path`
(default "/"), `init`, `thumbprint_before` (list of document numbers, 1 the first).
Events logged: `relay_post` (`n`, `status`, `length`, `type` of the reply) and
`relay_error`. Used by the agent's single thread only: a post blocks it until the gateway
answers, which on loopback is brief.
"""

import http.client
import re
import socket
import ssl
import struct

DEFAULT_INIT = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<config-auth client="vpn" type="init" aggregate-auth-version="2">'
                "<version who=\"vpn\">5.1.0</version></config-auth>")

USER_AUTH_AGG_AUTH = 1
USER_AUTH_THUMBPRINT = 3


class GatewayRelay:
    def __init__(self, agent, cfg):
        self.agent = agent
        self.cfg = cfg
        self.documents = 0
        self.finished = False
        self.held = None  # (conn, document) waiting for the thumbprint answer

    def _post(self, body):
        cfg = self.cfg
        context = ssl.create_default_context(cafile=cfg["ca_file"])
        raw = socket.create_connection((cfg.get("address", "127.0.0.1"), int(cfg["port"])), timeout=30)
        host = cfg.get("host", "vpn.test")
        conn = http.client.HTTPSConnection(host, int(cfg["port"]), context=context, timeout=30)
        conn.sock = context.wrap_socket(raw, server_hostname=host)
        try:
            conn.request("POST", cfg.get("path", "/"), body=body.encode("utf-8"),
                         headers={"Content-Type": "application/x-www-form-urlencoded",
                                  "X-Aggregate-Auth": "1"})
            response = conn.getresponse()
            reply = response.read().decode("utf-8", "replace")
            return response.status, reply
        finally:
            conn.close()

    def _relay(self, conn, body):
        try:
            status, reply = self._post(body)
        except (OSError, ssl.SSLError, http.client.HTTPException) as error:
            self.agent.log.write("relay_error", conn=conn.number, error=str(error))
            return
        self.documents += 1
        found = re.search(r'type="([^"]*)"', reply)
        kind = found.group(1) if found else ""
        self.agent.log.write("relay_post", conn=conn.number, n=self.documents, status=status, length=len(reply),
                             type=kind)
        if status != 200 or not reply:
            return
        if kind == "complete":
            self.finished = True
        if self.documents in self.cfg.get("thumbprint_before", []):
            self.held = (conn, reply)
            self._push(conn, USER_AUTH_THUMBPRINT, [])
            return
        self._push_document(conn, reply)

    def _push(self, conn, kind, fields):
        self.agent.send_built(conn, {"kind": "user_auth", "auth_kind": kind, "fields": fields},
                              reaction="gateway_relay")

    def _push_document(self, conn, document):
        self._push(conn, USER_AUTH_AGG_AUTH, [{"type": 1, "str": document}])

    def on_start_parameters(self, conn):
        self._relay(conn, self.cfg.get("init", DEFAULT_INIT))

    def on_answer(self, conn, plains):
        """plains: (type, decrypted bytes) of a user-authentication answer."""
        values = dict(plains)
        kind = struct.unpack("=H", values[0])[0] if len(values.get(0, b"")) == 2 else None
        if kind == USER_AUTH_THUMBPRINT and self.held is not None:
            held_conn, document = self.held
            self.held = None
            self._push_document(held_conn, document)
            return
        if kind != USER_AUTH_AGG_AUTH or self.finished or 1 not in values:
            return
        document = values[1]
        if document.endswith(b"\x00"):
            document = document[:-1]
        self._relay(conn, document.decode("utf-8", "replace"))
