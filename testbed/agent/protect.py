"""Key exchange and protected attribute values, the agent's side.

The agent owns an RSA-2048 key pair (exponent 65537) and sends its public half as
DER RSAPublicKey. The client answers with a 256-byte blob: its 36-byte key record
(4-byte key reference in host order, then a 32-byte AES-256 key) encrypted under
PKCS#1 v1.5. Protected values are serialised records:

    u32 key reference | u32 buffer size (plain + 16) | u32 cipher length |
    16 zero bytes | ciphertext, padded with meaningless bytes up to buffer size

with AES-256-ECB and PKCS#7 padding, all integers in host order.

Used by the agent's single thread only.
"""

import struct

from cryptography.hazmat.primitives import padding as sym_padding
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

NEWEST = 0xFFFFFFFF
_RECORD = struct.Struct("=III16s")
RECORD_HEADER = _RECORD.size   # 28
KEY_RECORD_LEN = 36


class ProtectError(Exception):
    pass


class KeyRing:
    def __init__(self, key_bits=2048):
        self._private = rsa.generate_private_key(public_exponent=65537, key_size=key_bits)
        self._keys = []     # (reference, key) in the order received; the newest last

    def public_der(self):
        return self._private.public_key().public_bytes(
            serialization.Encoding.DER, serialization.PublicFormat.PKCS1)

    def modulus_bytes(self):
        return self._private.key_size // 8

    def accept_encrypted_key(self, blob):
        """Decrypts the client's answer and keeps its key; returns the key reference."""
        if len(blob) != self.modulus_bytes():
            raise ProtectError("encrypted key of %d bytes, expected %d"
                               % (len(blob), self.modulus_bytes()))
        try:
            record = self._private.decrypt(bytes(blob), padding.PKCS1v15())
        except ValueError as e:
            raise ProtectError("RSA decryption failed: %s" % e) from None
        if len(record) < KEY_RECORD_LEN:
            raise ProtectError("key record of %d bytes" % len(record))
        ref = struct.unpack_from("=I", record, 0)[0]
        key = bytes(record[4:KEY_RECORD_LEN])
        self._keys = [(r, k) for r, k in self._keys if r != ref]
        self._keys.append((ref, key))
        return ref

    def has_key(self):
        return bool(self._keys)

    def newest_ref(self):
        return self._keys[-1][0] if self._keys else None

    def _lookup(self, ref):
        if not self._keys:
            raise ProtectError("no key exchanged yet")
        if ref == NEWEST:
            return self._keys[-1]
        for r, k in self._keys:
            if r == ref:
                return r, k
        raise ProtectError("unknown key reference 0x%08x" % ref)

    def key_for(self, ref):
        """(reference, key bytes) of a held key; raises ProtectError when unknown."""
        return self._lookup(ref)

    def protect(self, plain, ref=NEWEST):
        """Returns the serialised record of plain encrypted under the named key."""
        ref, key = self._lookup(ref)
        padder = sym_padding.PKCS7(128).padder()
        padded = padder.update(bytes(plain)) + padder.finalize()
        enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
        cipher = enc.update(padded) + enc.finalize()
        buffer_size = len(plain) + 16
        body = cipher + bytes(buffer_size - len(cipher))
        return _RECORD.pack(ref, buffer_size, len(cipher), bytes(16)) + body

    def unprotect(self, data):
        """Returns the plain bytes of a serialised record."""
        data = bytes(data)
        if len(data) < RECORD_HEADER:
            raise ProtectError("record of %d bytes" % len(data))
        ref, buffer_size, cipher_len, _iv = _RECORD.unpack_from(data, 0)
        if len(data) < RECORD_HEADER + buffer_size:
            raise ProtectError("record of %d bytes declares a %d-byte buffer"
                               % (len(data), buffer_size))
        if cipher_len > buffer_size or cipher_len == 0 or cipher_len % 16:
            raise ProtectError("cipher length %d, buffer size %d" % (cipher_len, buffer_size))
        _, key = self._lookup(ref)
        dec = Cipher(algorithms.AES(key), modes.ECB()).decryptor()
        padded = dec.update(data[RECORD_HEADER:RECORD_HEADER + cipher_len]) + dec.finalize()
        unpadder = sym_padding.PKCS7(128).unpadder()
        try:
            return unpadder.update(padded) + unpadder.finalize()
        except ValueError:
            raise ProtectError("bad padding") from None
