// Single sign-on session id, hash, URLs and browser launch; see SsoBrowserLogin.h.
#include "connect/SsoBrowserLogin.h"

#include "certs/CertificateTypes.h"
#include "common/BrowserApi.h"
#include "common/CAppLog.h"
#include "common/SecureString.h"
#include "common/TextWiper.h"
#include "common/lBase64.h"
#include "connect/ErrorTableConnectMgr.h"
#include "crypt/COpenSSLHash.h"
#include "crypt/COpensslUtility.h"
#include "net/URL.h"
#include "platform/PlatformPrograms.h"

#include <openssl/crypto.h>

#include <array>
#include <cstring>
#include <sstream>

namespace {

// Prepares a single sign-on in the browser: a random session id, its hash, the URLs that carry the
// hash, and the start of the opener. The steps pass their results through the attempt record, so
// their order matters. generateSessionId stores the raw id, generateSessionIdHash consumes it and
// leaves the hash, and loginUrl and logoutUrl put the hash's Base64 form into the gateway's
// templates. open checks the finished URL itself before it launches anything.
constexpr unsigned int kSessionIdBytes = 32;
// Room for the hexadecimal text of the session id and its terminator, with slack.
constexpr unsigned int kSessionIdBufferSize = 91;

// Base64 on one line (no line breaks however long the text).
long base64OneLine(const std::string& text, std::string& out)
{
    std::istringstream in(text);
    std::ostringstream encoded;
    const long rc = lBase64::Encode(in, encoded, 0);
    // On failure the caller's text is left as it was.
    if (rc == 0) {
        out = encoded.str();
    }
    return rc;
}

// Null marks an algorithm without a name here; hashAlgorithmName turns it into an error code.
const char* digestNameOf(eHashAlg algorithm)
{
    switch (algorithm) {
    case HASH_ALG_SHA256: return "sha256";
    case HASH_ALG_SHA384: return "sha384";
    case HASH_ALG_SHA512: return "sha512";
    default: return nullptr;
    }
}

// The position must be that of a placeholder found in this same URL, since the nine characters of
// "{session}" are replaced there without another check. A second placeholder would stay as it is.
std::string withSessionHash(const std::string& url, size_t at, const std::string& hashBase64)
{
    std::string out = url;
    out.replace(at, std::strlen(SsoBrowserLogin::SESSION_PLACEHOLDER), hashBase64);
    return out;
}

}  // namespace

SsoBrowserLogin::SsoBrowserLogin() : m_opener(PlatformPrograms::URL_OPENER) {}

long SsoBrowserLogin::hashAlgorithmName(eHashAlg algorithm, std::string& name)
{
    const char* digest = digestNameOf(algorithm);
    if (digest == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::getHashAlgorithmString",
                            CONNECTMGR_ERROR_UNEXPECTED);
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    name = digest;
    return 0;
}

long SsoBrowserLogin::generateSessionId(ConnectIfcData& record)
{
    // 32 random bytes become 64 hexadecimal characters, which with the terminator take 65 of the
    // 91 places.
    std::array<char, kSessionIdBufferSize> buffer{};
    long rc = COpensslUtility::GenerateKey(buffer.data(), static_cast<unsigned int>(buffer.size()), kSessionIdBytes);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpensslUtility::GenerateKey", rc);
        // The buffer may already hold part of the id when the call fails, so it is wiped on this
        // path too. OPENSSL_cleanse is used because a plain memset on a buffer that is not read
        // again may be optimised away.
        OPENSSL_cleanse(buffer.data(), buffer.size());
        return rc;
    }
    // Built from the terminated text, so the string holds just the id's characters and not the
    // unused rest of the buffer.
    std::string sessionId(buffer.data());
    TextWiper wipeSessionId(sessionId);
    OPENSSL_cleanse(buffer.data(), buffer.size());
    record.setSsoSessionId(sessionId);
    std::string encoded;
    TextWiper wipeEncoded(encoded);
    rc = base64OneLine(sessionId, encoded);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "lBase64::Encode", rc);
        // The raw id was stored before the encoding, so it is taken back here; otherwise a failed
        // call would leave an id on the record without its Base64 form.
        record.clearSsoSessionId();
        return rc;
    }
    record.setSsoSessionIdBase64(encoded);
    return 0;
}

// Hashes the id's hexadecimal characters, not the 32 bytes behind them, and then encodes the
// hash's hexadecimal text rather than its binary value. With SHA-256 that is 64 characters of hash
// text and 88 of Base64; with SHA-512 it is 128 and 172.
long SsoBrowserLogin::generateSessionIdHash(ConnectIfcData& record)
{
    // A second call for the same id ends here, because the first one clears the raw id.
    if (!record.hasSsoSessionId()) {
        return CONNECTMGR_ERROR_BAD_PARAMETER;
    }
    const char* digest = digestNameOf(record.m_hashAlgorithm);
    if (digest == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Hash algorithm not set");
    }
    long rc = 0;
    std::string hex;
    {
        // The constructor reports through rc, so rc must be tested before the object is used. The
        // nested steps each run only after the one before succeeded, which keeps the first error
        // code in rc.
        COpenSSLHash hash(rc, digest != nullptr ? digest : "");
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHash", rc);
        } else {
            const std::string& sessionId = record.getSsoSessionId();
            const unsigned int length = static_cast<unsigned int>(sessionId.size());
            rc = hash.Update(reinterpret_cast<const unsigned char*>(sessionId.data()), length);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHash::Update", rc);
            } else {
                rc = hash.GetHash(hex);
                if (rc != 0) {
                    CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHash::GetHash", rc);
                }
            }
        }
    }
    if (rc == 0) {
        if (hex.empty()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Single sign-on session hash is empty");
        }
        record.setSsoSessionIdHash(hex);
        std::string encoded;
        rc = base64OneLine(hex, encoded);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "lBase64::Encode", rc);
        } else {
            record.setSsoSessionIdHashBase64(encoded);
        }
    }
    // Only the poll's proof (the Base64 form) and the hash are needed from now on.
    record.clearSsoSessionId();
    // The failed steps above arrive here too, so the raw id is gone whatever rc says, and another
    // try has to begin with generateSessionId.
    return rc;
}

std::string SsoBrowserLogin::loginUrl(const ConnectIfcData& record)
{
    const size_t at = record.m_ssoLoginUrl.find(SESSION_PLACEHOLDER);
    if (at == std::string::npos) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid format of the single sign-on login url.");
        // The empty text cannot start a browser by mistake, since open refuses an empty URL.
        return std::string();
    }
    return withSessionHash(record.m_ssoLoginUrl, at, record.getSsoSessionIdHashBase64());
}

std::string SsoBrowserLogin::logoutUrl(const ConnectIfcData& record)
{
    const size_t at = record.m_ssoLogoutUrl.find(SESSION_PLACEHOLDER);
    if (at == std::string::npos) {
        // Unlike the login URL, a logout template without a placeholder is valid and is returned
        // unchanged.
        return record.m_ssoLogoutUrl;
    }
    return withSessionHash(record.m_ssoLogoutUrl, at, record.getSsoSessionIdHashBase64());
}

bool SsoBrowserLogin::isOpenableUrl(const std::string& url)
{
    // The opener takes its first argument as an option when it starts with "-" (and it
    // knows no end-of-options marker), so such a value never reaches it.
    // The acceptability check reads the text up to its first NUL while the parser and the
    // opener would take all of it: a URL with a NUL inside is no URL.
    if (url.empty() || url.front() == '-' || url.find('\0') != std::string::npos ||
        !BrowserApiIsAcceptableUrl(url.c_str())) {
        return false;
    }
    URL parsed;
    if (parsed.setURL(url) != 0) {
        return false;
    }
    // Parsing alone is not enough: an http URL may parse well and is still refused here, as is an
    // https URL without a host.
    return parsed.m_protocol == URL::PROTOCOL_HTTPS && !parsed.m_host.empty();
}

long SsoBrowserLogin::open(const std::string& url) const
{
    // The check is repeated at the point of launch, so it holds for whatever URL a caller hands
    // in, including one not made by loginUrl or logoutUrl.
    if (!isOpenableUrl(url)) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "SsoBrowserLogin::isOpenableUrl",
                              CONNECTMGR_ERROR_INVALID_SSO_LOGIN_URL,
                              "refusing a single sign-on URL that is not an https URL (%zu bytes)", url.size());
        return CONNECTMGR_ERROR_INVALID_SSO_LOGIN_URL;
    }
    return BrowserApiLaunchWith(m_opener.c_str(), false, std::string(), "", url.c_str());
}
