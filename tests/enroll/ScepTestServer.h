// An in-process SCEP CA on a loopback port of its own, for the library's exchanges: it
// answers GetCACaps, GetCACert, GetNextCACert, GetCRL and PKIOperation (GET or POST). A
// PKIOperation is read as a CA reads it (signature, signed attributes, the envelope opened
// with the CA's key) and recorded; enrollments (PKCSReq, GetCertInitial) are answered by a
// script of answers, one per request (the last one repeats); GetCert issues a certificate
// of the serial asked for, GetCRL answers with the CA's CRL. A SILENT answer (and GetCACaps
// after SetCapsSilent) sends nothing
// and closes only when the client does (or the server stops); ISSUED_AS_500 is the CertRep of
// an issued certificate sent with the HTTP status 500. One thread serves, one connection at a time; it
// stops when the server is destroyed.
#pragma once

#include "ScepTestCA.h"
#include "common/LoopbackServers.h"

#include "enroll/ScepIssuerAndSubject.h"
#include "enroll/ScepTransport.h"
#include "platform/CScopedFd.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pkcs7.h>

#include <atomic>
#include <charconv>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sceptest {

// Plays the CA's end of SCEP over real sockets, so that a client can be run against chosen answers
// and then checked on what it sent. The serving thread takes a connection, reads one HTTP request,
// picks the reply by the operation in the query and, for a PKIOperation, opens the message,
// records it and wraps a CertRep. A test sets the script and other switches, runs the client, then
// reads copies of the record; both threads meet under one mutex. PKCS#10 requests are kept by
// transaction id, which is how a GetCertInitial gets its certificate after a PENDING.
enum class ServerAnswer { SUCCESS, PENDING, FAILURE, SILENT, HTTP_500, ISSUED_AS_500 };

// What the CA read in one PKIOperation.
struct SeenRequest
{
    std::string method;  // "GET" or "POST"
    int messageType = -1;
    std::string transactionId;
    std::vector<unsigned char> payload;  // the decrypted content of the envelope
    int contentCipherNid = 0;
    std::vector<unsigned char> p10;      // PKCSReq: the DER of the PKCS#10
    std::string signer;                  // the subject of the certificate that signed, one-line form
    std::string issuerAndSubject;        // GetCertInitial: "issuer | subject", one-line form
    std::string serial;                  // GetCert and GetCRL: the serial asked for, decimal
};

// The CA given to the constructor, the authority given to SetReplySigner and the certificate given
// to SetNextCA are held by reference or raw pointer, so they must outlive the server or, for the
// last two, be replaced first.
class ScepTestServer
{
public:
    // Bounds each single wait for request bytes, not the whole request: a client that keeps
    // sending small pieces starts the limit anew with every piece.
    static constexpr int IO_LIMIT_MS = 5000;

    // SharedKey grows a static vector without a lock, so the key for GetCert is fetched here, on
    // the constructing thread, and not by the serving thread. Index 3 makes it create keys 0 to 3
    // if none exist yet.
    explicit ScepTestServer(const Authority& ca) : m_ca(ca), m_lookedUpKey(SharedKey(3))
    {
        if (m_listener.port == 0) {
            ADD_FAILURE() << "no loopback listener";
            return;
        }
        m_port = m_listener.port;
        // The pipe must exist before the thread starts, because the thread polls its read end. If
        // it cannot be made, no thread runs and the destructor has nothing to join.
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        m_stopRead.reset(pipeFds[0]);
        m_stopWrite.reset(pipeFds[1]);
        m_thread = std::thread([this] { serve(); });
    }
    ~ScepTestServer()
    {
        // The byte is never read, so the pipe stays readable and whichever poll the thread reaches
        // next, in serve, readSome or holdUntilClosed, sees the stop. The join has to end before
        // the members the thread uses are destroyed.
        if (m_stopWrite) (void)!::write(m_stopWrite.get(), "x", 1);
        if (m_thread.joinable()) m_thread.join();
    }
    ScepTestServer(const ScepTestServer&) = delete;
    ScepTestServer& operator=(const ScepTestServer&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/scep"; }
    void SetCaps(const std::string& caps) { std::lock_guard<std::mutex> lock(m_lock); m_caps = caps; }
    // GetCACaps is taken and never answered (a CA that does not know the request).
    void SetCapsSilent() { std::lock_guard<std::mutex> lock(m_lock); m_capsSilent = true; }
    // Starts the new script from its first answer, even when an earlier script was only partly
    // used.
    void Script(std::vector<ServerAnswer> answers)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_script = std::move(answers);
        m_next = 0;
    }
    // CertReps signed by another authority than the CA (null: the CA).
    void SetReplySigner(const Authority* signer) { std::lock_guard<std::mutex> lock(m_lock); m_replySigner = signer; }
    // Takes effect only in CertReps for a FAILURE answer; the other replies carry 0.
    void SetFailInfo(int failInfo) { std::lock_guard<std::mutex> lock(m_lock); m_failInfo = failInfo; }
    // The certificates GetNextCACert hands out (signed by the current CA).
    void SetNextCA(X509* next) { std::lock_guard<std::mutex> lock(m_lock); m_nextCa = next; }
    // Operations are noted as soon as the HTTP request is read, so this also lists unknown
    // operations and PKI messages that could not be opened, which Requests leaves out.
    std::vector<std::string> Operations() const { std::lock_guard<std::mutex> lock(m_lock); return m_operations; }
    std::vector<SeenRequest> Requests() const { std::lock_guard<std::mutex> lock(m_lock); return m_requests; }
    size_t RequestCount() const { std::lock_guard<std::mutex> lock(m_lock); return m_requests.size(); }

    // The CA's CRL: one revoked serial (99).
    X509CrlPtr Crl() const
    {
        // Each call builds a fresh CRL dated now, so two calls need not give the same bytes. It
        // reads only the CA, not the guarded state, and so takes no lock.
        X509CrlPtr crl(X509_CRL_new());
        // X.509 counts versions from zero: the value 1 means a version 2 CRL.
        X509_CRL_set_version(crl.get(), 1);
        X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(m_ca.cert.get()));
        Asn1StringPtr now(ASN1_TIME_set(nullptr, time(nullptr)));
        X509_CRL_set1_lastUpdate(crl.get(), now.get());
        X509_REVOKED* revoked = X509_REVOKED_new();
        Asn1StringPtr serial = scep_x509_int_create(99);
        X509_REVOKED_set_serialNumber(revoked, serial.get());
        X509_REVOKED_set_revocationDate(revoked, now.get());
        // The CRL owns the revoked entry from here on, so it is not freed separately. Signing
        // comes last because the signature covers the entries and dates set above.
        X509_CRL_add0_revoked(crl.get(), revoked);
        X509_CRL_sign(crl.get(), m_ca.key.get(), EVP_sha256());
        return crl;
    }

private:
    void serve()
    {
        while (true) {
            pollfd fds[2] = {{m_listener.fd(), POLLIN, 0}, {m_stopRead.get(), POLLIN, 0}};
            // The infinite wait is ended by a connection or by the stop pipe. The stop is looked
            // at first, so a connection still waiting at that moment is not served; a failed poll
            // also ends the thread.
            if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
            CScopedFd client(::accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client) handle(client.get());
        }
    }

    // Reads up to limit bytes or the peer's end; false when the time limit passed.
    bool readSome(int fd, std::string& into) const
    {
        pollfd p[2] = {{fd, POLLIN, 0}, {m_stopRead.get(), POLLIN, 0}};
        // False covers more than the time limit: a stop request, a receive error and the peer
        // closing its side all end the read, and handle then drops the connection without a reply.
        if (::poll(p, 2, IO_LIMIT_MS) <= 0 || (p[1].revents & POLLIN)) return false;
        char block[4096];
        const ssize_t got = ::recv(fd, block, sizeof block, 0);
        if (got <= 0) return false;
        into.append(block, static_cast<size_t>(got));
        return true;
    }

    // Holds a connection, without a time limit, until the client closes it or the server stops.
    void holdUntilClosed(int fd) const
    {
        char block[4096];
        while (true) {
            pollfd p[2] = {{fd, POLLIN, 0}, {m_stopRead.get(), POLLIN, 0}};
            if (::poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN)) return;
            // Bytes that still arrive are thrown away; only the end of the connection or an error
            // leaves the loop.
            if (::recv(fd, block, sizeof block, 0) <= 0) return;
        }
    }

    void handle(int fd)
    {
        std::string request;
        size_t headEnd = std::string::npos;
        // The head may arrive in several pieces, so the search runs again over all the text after
        // each read.
        while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
            if (!readSome(fd, request)) return;
        }
        const std::string head = request.substr(0, headEnd);
        size_t bodyLength = 0;
        const size_t lengthAt = head.find("Content-Length: ");
        if (lengthAt != std::string::npos) {
            // 16 is the length of "Content-Length: ". The match is case-sensitive, and without the
            // header, or without digits after it, bodyLength stays 0 and no body is waited for.
            const char* first = head.c_str() + lengthAt + 16;
            std::from_chars(first, head.c_str() + head.size(), bodyLength);
        }
        const bool post = head.rfind("POST ", 0) == 0;
        // The subtraction cannot wrap, since the four bytes of the blank line were found at
        // headEnd. Part of the body may already have come with the head, and only the rest is
        // read.
        while (post && request.size() - headEnd - 4 < bodyLength) {
            if (!readSome(fd, request)) return;
        }
        const std::string body = request.substr(headEnd + 4);
        // Takes the text between the method and the version: in "GET /scep?operation=GetCACaps
        // HTTP/1.1" the first space is at 3 and " HTTP/" at 29, which gives 25 characters from
        // position 4.
        const std::string target = head.substr(head.find(' ') + 1, head.find(" HTTP/") - head.find(' ') - 1);
        const std::string operation = QueryValue(target, "operation");
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_operations.push_back(operation);
        }
        std::string reply;
        if (operation == "GetCACaps") {
            std::unique_lock<std::mutex> lock(m_lock);
            if (m_capsSilent) {
                // The lock is released before the hold, which can last as long as the client
                // likes; otherwise a test calling Operations or SetCaps would block for that time.
                lock.unlock();
                holdUntilClosed(fd);
                return;
            }
            reply = http("text/plain", m_caps);
        } else if (operation == "GetCACert") {
            reply = http("application/x-x509-ca-cert", derOf(m_ca.cert.get()));
        } else if (operation == "GetNextCACert") {
            reply = nextCaReply();
        } else if (operation == "GetCRL") {
            X509CrlPtr crl = Crl();
            // The first call with a null output only measures. The second moves p past the bytes
            // it writes, so a separate pointer is used and der keeps its start.
            std::string der(static_cast<size_t>(i2d_X509_CRL(crl.get(), nullptr)), '\0');
            unsigned char* p = reinterpret_cast<unsigned char*>(der.data());
            i2d_X509_CRL(crl.get(), &p);
            reply = http("application/pkix-crl", der);
        } else if (operation == "PKIOperation") {
            std::vector<unsigned char> der;
            if (post) {
                der.assign(body.begin(), body.end());
            } else {
                // A GET carries the message as Base64 inside the query, so the percent escapes are
                // undone before the Base64; a POST carries the raw DER as its body.
                der = Base64Decode(PercentDecode(QueryValue(target, "message")));
            }
            ServerAnswer answer = ServerAnswer::HTTP_500;
            reply = pkiOperation(post ? "POST" : "GET", der, answer);
            // An empty reply alone would close the connection at once, so the answer is handed
            // back separately to tell silence from a reply.
            if (answer == ServerAnswer::SILENT) {
                holdUntilClosed(fd);
                return;
            }
        } else {
            reply = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        }
        size_t sent = 0;
        while (sent < reply.size()) {
            // send may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a client
            // that has gone away into an error return instead of a SIGPIPE that would end the test
            // program.
            const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    static std::string http(const std::string& type, const std::string& body, int status = 200)
    {
        return "HTTP/1.0 " + std::to_string(status) + " X\r\nContent-Type: " + type +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    static std::string derOf(X509* cert)
    {
        std::string der(static_cast<size_t>(i2d_X509(cert, nullptr)), '\0');
        unsigned char* p = reinterpret_cast<unsigned char*>(der.data());
        i2d_X509(cert, &p);
        return der;
    }

    std::string nextCaReply()
    {
        X509* next = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            next = m_nextCa;
        }
        // Until a test calls SetNextCA there is no rollover certificate, and the client gets a
        // 404.
        if (next == nullptr) return http("text/plain", "", 404);
        const std::vector<unsigned char> inner = CertsOnly({next});
        BioPtr content(BIO_new_mem_buf(inner.data(), static_cast<int>(inner.size())));
        // Without the detached flag the certificates-only PKCS#7 is embedded as the signed
        // content; PKCS7_BINARY keeps its DER from being altered by text canonicalization.
        Pkcs7Ptr signedData(PKCS7_sign(m_ca.cert.get(), m_ca.key.get(), nullptr, content.get(), PKCS7_BINARY));
        if (!signedData) return http("text/plain", "", 500);
        const std::vector<unsigned char> der = Der(signedData.get());
        return http("application/x-x509-ca-ra-cert", std::string(der.begin(), der.end()));
    }

    ServerAnswer nextAnswer()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_script.empty()) return ServerAnswer::SUCCESS;
        // With a script of PENDING, SUCCESS the index runs 0, 1, 1 and so on: the first request
        // gets PENDING and all later ones SUCCESS. Only enrollments come here, so a GetCert or
        // GetCRL in between uses up no step.
        const ServerAnswer answer = m_script[std::min(m_next, m_script.size() - 1)];
        ++m_next;
        return answer;
    }

    std::string pkiOperation(const std::string& method, const std::vector<unsigned char>& der, ServerAnswer& answer)
    {
        // Set before anything can fail, and kept for message types that neither branch below
        // handles: those are recorded and get a 500.
        answer = ServerAnswer::HTTP_500;
        PkiMessage message;
        // The requester's self-signed or existing certificate signs; it is carried along.
        if (!ReadPkiMessage(der, m_ca.cert.get(), m_ca.key.get(), message)) return http("text/plain", "", 500);
        SeenRequest seen;
        seen.method = method;
        seen.messageType = message.messageType;
        seen.transactionId = message.transactionId;
        const scep_nonce_t recipientNonce = message.senderNonce;
        X509* requester = message.requester;
        seen.signer = oneLine(X509_get_subject_name(requester));
        seen.contentCipherNid = message.contentCipherNid;
        // X509_REQ_dup and friends are not needed: the payload's DER is kept.
        seen.payload = message.payload;
        const unsigned char* r = seen.payload.data();

        std::vector<unsigned char> inner;  // the degenerate PKCS#7 of a SUCCESS
        if (seen.messageType == SCEP_MSG_PKCSREQ || seen.messageType == SCEP_MSG_GETCERTINITIAL) {
            if (seen.messageType == SCEP_MSG_PKCSREQ) {
                seen.p10 = seen.payload;
                std::lock_guard<std::mutex> lock(m_lock);
                // A repeated transaction id replaces the request kept before. A payload that does
                // not parse leaves a null entry, which the lookup below treats like an unknown id.
                m_pending[seen.transactionId].reset(d2i_X509_REQ(nullptr, &r, static_cast<long>(seen.payload.size())));
            } else {
                Pkcs7IssuerAndSubjectPtr ias(
                    d2i_PKCS7_ISSUER_AND_SUBJECT(nullptr, &r, static_cast<long>(seen.payload.size())));
                if (ias) seen.issuerAndSubject = oneLine(ias->issuer) + " | " + oneLine(ias->subject);
            }
            answer = nextAnswer();
            if (answer == ServerAnswer::SUCCESS || answer == ServerAnswer::ISSUED_AS_500) {
                // The pointer stays valid after the lock is released because only the serving
                // thread changes m_pending. A GetCertInitial finds the PKCS#10 that an earlier
                // PKCSReq left under the same transaction id.
                X509_REQ* pending = nullptr;
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    auto found = m_pending.find(seen.transactionId);
                    if (found != m_pending.end()) pending = found->second.get();
                }
                if (pending == nullptr) return http("text/plain", "", 500);
                // The request is recorded only further down, so the count is of earlier ones: a
                // PKCSReq answered PENDING as the first request makes the following GetCertInitial
                // issue serial 1001.
                X509Ptr issued = Issue(m_ca, X509_REQ_get0_pubkey(pending), X509_REQ_get_subject_name(pending),
                                       static_cast<long>(1000 + m_requests.size()));
                inner = CertsOnly({issued.get()});
            }
        } else if (seen.messageType == SCEP_MSG_GETCERT || seen.messageType == SCEP_MSG_GETCRL) {
            Pkcs7IssuerAndSerialPtr ias(
                d2i_PKCS7_ISSUER_AND_SERIAL(nullptr, &r, static_cast<long>(seen.payload.size())));
            if (!ias) return http("text/plain", "", 500);
            BignumPtr number(ASN1_INTEGER_to_BN(ias->serial, nullptr));
            OpenSSLTextPtr text(BN_bn2dec(number.get()));
            seen.serial = text.get();
            answer = ServerAnswer::SUCCESS;
            if (seen.messageType == SCEP_MSG_GETCERT) {
                X509NamePtr subject = scep_x509_name_create("/CN=looked up");
                X509Ptr cert = Issue(m_ca, m_lookedUpKey.get(), subject.get(), std::stol(seen.serial));
                inner = CertsOnly({cert.get()});
            } else {
                X509CrlPtr crl = Crl();
                // This PKCS#7 has no signer of its own and serves only to carry the CRL; the
                // signature the client sees is that of the CertRep around it.
                Pkcs7Ptr crls(PKCS7_new());
                PKCS7_set_type(crls.get(), NID_pkcs7_signed);
                PKCS7_content_new(crls.get(), NID_pkcs7_data);
                PKCS7_add_crl(crls.get(), crl.get());
                inner = Der(crls.get());
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Recorded before the reply is sent or held back, so a client that has its answer, or
            // timed out on a SILENT one, finds its request in the record. seen must not be used
            // after the move.
            m_requests.push_back(std::move(seen));
        }
        if (answer == ServerAnswer::SILENT) return {};
        if (answer == ServerAnswer::HTTP_500) return http("text/plain", "", 500);

        // Stays as it is for PENDING and FAILURE; only an issuing answer replaces it with content
        // encrypted to the certificate that signed the request.
        std::vector<unsigned char> envelopeOut = {0x30, 0x00};
        int status = SCEP_PKISTATUS_SUCCESS;
        int failInfo = 0;
        if (answer == ServerAnswer::SUCCESS || answer == ServerAnswer::ISSUED_AS_500) {
            envelopeOut = inner_pkcs7_encrypt(inner.data(), inner.size(), requester, EVP_des_ede3_cbc());
        } else if (answer == ServerAnswer::PENDING) {
            status = SCEP_PKISTATUS_PENDING;
        } else {
            status = SCEP_PKISTATUS_FAILURE;
            std::lock_guard<std::mutex> lock(m_lock);
            failInfo = m_failInfo;
        }
        std::unique_ptr<scep_nonce_t> senderNonce = scep_nonce_create(16, nullptr);
        // Only this thread appends to m_requests, so the last entry is still the one pushed above.
        // The id and the requester's nonce go back in the CertRep to tie it to its request.
        std::string transactionId = m_requests.back().transactionId;
        std::vector<unsigned char> certRep;
        const Authority* signedBy = &m_ca;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_replySigner != nullptr) signedBy = m_replySigner;
        }
        if (pkcs7_wrap_data(envelopeOut.data(), envelopeOut.size(), senderNonce.get(), &recipientNonce, status,
                            failInfo, EVP_sha256(), signedBy->cert.get(), signedBy->key.get(), &transactionId, nullptr,
                            SCEP_MSG_CERTREP, certRep) != SCEP_RESULT_SUCCESS) {
            return http("text/plain", "", 500);
        }
        // ISSUED_AS_500 differs from SUCCESS only here: the body is the same complete CertRep, and
        // just the HTTP status changes.
        return http("application/x-pki-message", std::string(certRep.begin(), certRep.end()),
                    answer == ServerAnswer::ISSUED_AS_500 ? 500 : 200);
    }

    static std::string oneLine(const X509_NAME* name)
    {
        // The fixed buffer cuts a very long name short, so comparisons in tests should use names
        // that fit in 255 characters.
        char text[256] = {};
        X509_NAME_oneline(name, text, sizeof text);
        return text;
    }

    const Authority& m_ca;
    EvpPkeyPtr m_lookedUpKey;  // the key of certificates GetCert finds
    looptest::SilentListener m_listener;
    CScopedFd m_stopRead;
    CScopedFd m_stopWrite;
    int m_port = 0;
    // Started in the constructor's body, when the members declared after it are already
    // initialized.
    std::thread m_thread;
    mutable std::mutex m_lock;  // guards everything below
    std::string m_caps = "POSTPKIOperation\nSHA-256\nDES3\nGetNextCACert\n";
    bool m_capsSilent = false;
    std::vector<ServerAnswer> m_script;
    size_t m_next = 0;
    int m_failInfo = 2;
    X509* m_nextCa = nullptr;
    const Authority* m_replySigner = nullptr;
    std::vector<std::string> m_operations;
    std::vector<SeenRequest> m_requests;
    std::map<std::string, X509ReqPtr> m_pending;
};

}  // namespace sceptest
