// The trust anchors of an anchor folder, read once and handed out again while the folder and
// its certificate files are provably the ones read: a verification otherwise reads the whole
// system bundle (some hundred certificates) for every store it asks, three times per TLS
// handshake. The certificates are indexed by name and decoded only when a verification's
// chain can reach them (CAnchorIndex): most of the bundle is never decoded.
//
// Every call still opens and judges the folder under its rules (CCertFileAccess::OpenFolder).
// What was read is reused only when the folder's own stamp (device, inode, modification and
// change times) and the stamp of every regular certificate file it held (device, inode,
// size, times, mode, owner) are unchanged: an entry added, removed, renamed or re-linked
// changes the folder's times, a file written or given another mode or owner changes its
// own. Stamps are taken before the bytes are read, so a change during the read is seen at
// the next call. Stamps younger than the settle time are not trusted to tell a later change
// (file times are coarser than a write), so such a read is not kept. A refusal is never
// kept: the next call reads, judges and refuses again.
//
// One verification asks every store it consults for the same folder's anchors for the same
// chain. While a verification's scope (CVerificationScope) lives on a thread, a load of that
// thread that asks what an earlier load of the same verification asked (folder, rules, settle
// time, certificates) is answered with the anchors that load handed out, without opening the
// folder again; a refusal is never reused. The next verification opens and judges the folder
// afresh. The same scope serves the trust evaluator's and the certificate decodes' memos.
//
// Process-wide, any thread; one lock around lookups and reads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include <openssl/x509.h>

#include "certs/CCertFileAccess.h"

class CTrustAnchorCache
{
public:
    static constexpr std::chrono::milliseconds SETTLE_TIME{2000};

    // The certificates of the folder's certificate files (names ending in ".pem" or ".crt",
    // links passed over) onto anchors, each with a reference of its own. 0 also for an
    // empty or missing folder; CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED (logged) when the
    // rules refuse the folder or a file.
    static long Load(const std::string& folder, const CCertFileAccess::Rules& rules,
                     std::chrono::milliseconds settleTime, STACK_OF(X509)* anchors);
    // As Load, but only the anchors that a chain of these certificates (DER, the leaf first)
    // can reach by name (CAnchorIndex::HandOutFor): what a verification of them may use.
    static long LoadFor(const std::string& folder, const CCertFileAccess::Rules& rules,
                        std::chrono::milliseconds settleTime,
                        const std::vector<std::vector<unsigned char>>& certificates, STACK_OF(X509)* anchors);

    // How many times a folder's files were read rather than served from memory.
    static unsigned long ReadCount();
    // How many times a folder was opened and judged.
    static unsigned long OpenCount();
    // How many of the kept anchors of a folder have been decoded.
    static unsigned long DecodedCount(const std::string& folder);
};
