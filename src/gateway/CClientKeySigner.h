// A private-key object for a client certificate whose key stays with its owner: OpenSSL
// sees the certificate's public key with a signing method of its own attached to this one
// key (never registered process-wide), and every signature OpenSSL asks of it during a
// handshake is made by the owning transport's client certificate. The deprecated OpenSSL
// key-method calls this needs are confined to this class's source file.
#pragma once

struct evp_pkey_st;
struct x509_st;
class CTransportCurlStatic;

class CClientKeySigner
{
public:
    // A new key object (the caller owns it) for cert's public key (RSA or EC) that signs
    // through transport; null for another key type or a failure, which is logged.
    static evp_pkey_st* NewSigningKey(x509_st* cert, CTransportCurlStatic* transport);
};
