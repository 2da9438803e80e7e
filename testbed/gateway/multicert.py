"""The stand-in gateway's check of a multiple-certificate reply.

The gateway asked for a second certificate with a multiple-client-cert-request document
that offered some hash algorithms. The client's auth-reply carries, per certificate, a
client-cert-chain element: the first one names only its store (the certificate went with
the TLS handshake or the IKE exchange), the second holds the certificate chain as base64
PKCS#7 and a base64 signature over the request document's bytes with the hash it names.

verify_reply checks that the chosen hash is the strongest one offered, that a certificate of
the chain verifies the signature over exactly the bytes the gateway sent (RSA PKCS#1 v1.5, or
ECDSA in the client's raw form: r and s as two big-endian halves of the curve's size, not
DER), and that this certificate is not the one of the TLS handshake. It answers a dict for
the gateway's log: ok, and subject, hash and error.

Uses python3-cryptography (as the stand-in agent does), imported here only.
"""

import base64
import binascii
import re

# The hash names a gateway offers, weakest first.
STRENGTH = ["sha256", "sha384", "sha512"]

_CHAIN = re.compile(r"<client-cert-chain[^>]*>(.*?)</client-cert-chain>", re.S)
_CERT = re.compile(r"<client-cert cert-format=\"pkcs7\">([^<]*)</client-cert>")
_SIGNATURE = re.compile(r"<client-cert-auth-signature hash-algorithm-chosen=\"([^\"]*)\">([^<]*)"
                        r"</client-cert-auth-signature>")


def _b64(text):
    return base64.b64decode(re.sub(r"\s+", "", text), validate=True)


def strongest(offered):
    known = [name.lower() for name in offered if name.lower() in STRENGTH]
    return max(known, key=STRENGTH.index) if known else None


def verify_reply(body, request, peer_der=None):
    """request: (bytes sent, offered hash names) of the last multiple-certificate request,
    or None; peer_der: the TLS client certificate, if any."""
    from cryptography.exceptions import InvalidSignature
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
    from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
    from cryptography.hazmat.primitives.serialization import Encoding, pkcs7

    if request is None:
        return {"ok": False, "error": "no multiple-certificate request was sent"}
    sent, offered = request
    second = None
    for chain in _CHAIN.findall(body):
        cert, signature = _CERT.search(chain), _SIGNATURE.search(chain)
        if cert is not None and signature is not None:
            second = (cert.group(1), signature.group(1), signature.group(2))
    if second is None:
        return {"ok": False, "error": "no signed certificate in the reply"}
    bag, chosen, signature = second
    expected = strongest(offered)
    if chosen.lower() != expected:
        return {"ok": False, "hash": chosen, "error": "hash %s chosen, %s offered as the strongest" % (chosen, expected)}
    try:
        certificates = pkcs7.load_der_pkcs7_certificates(_b64(bag))
        signature_bytes = _b64(signature)
    except (binascii.Error, ValueError) as error:
        return {"ok": False, "hash": chosen, "error": "unreadable: %s" % error}
    digest = {"sha256": hashes.SHA256, "sha384": hashes.SHA384, "sha512": hashes.SHA512}[expected]()
    for certificate in certificates:
        key = certificate.public_key()
        try:
            if isinstance(key, rsa.RSAPublicKey):
                key.verify(signature_bytes, sent, padding.PKCS1v15(), digest)
            elif isinstance(key, ec.EllipticCurvePublicKey):
                half = (key.curve.key_size + 7) // 8
                if len(signature_bytes) != 2 * half:
                    continue
                r = int.from_bytes(signature_bytes[:half], "big")
                s = int.from_bytes(signature_bytes[half:], "big")
                key.verify(encode_dss_signature(r, s), sent, ec.ECDSA(digest))
            else:
                continue
        except InvalidSignature:
            continue
        subject = certificate.subject.rfc4514_string()
        if peer_der is not None and certificate.public_bytes(Encoding.DER) == peer_der:
            return {"ok": False, "hash": chosen, "subject": subject,
                    "error": "the second certificate is the one of the handshake"}
        return {"ok": True, "hash": chosen, "subject": subject}
    return {"ok": False, "hash": chosen, "error": "no certificate of the chain verifies the signature"}

