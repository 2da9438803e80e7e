// The trust anchors of an anchor folder, read and parsed once and handed out again while the
// folder and its certificate files are provably the ones read: a verification otherwise
// parses the whole system bundle (some hundred certificates) for every store it asks, three
// times per TLS handshake.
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
// Process-wide, any thread; one lock around lookups and reads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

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

    // How many times a folder's files were read rather than served from memory.
    static unsigned long ReadCount();
};
