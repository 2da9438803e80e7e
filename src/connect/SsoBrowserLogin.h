// Single sign-on in the user's default browser: the attempt's session id and its hash,
// the login and logout URLs made from the gateway's templates, and the launch of the
// browser on a URL that passed the checks. It works on the attempt record it is handed and
// keeps only the opener's path; the connect thread uses it, no lock.
#pragma once

#include "gateway/ConnectIfcData.h"

#include <string>

class SsoBrowserLogin
{
public:
    // Where the gateway's URL templates take the hashed session id.
    static constexpr const char* SESSION_PLACEHOLDER = "{session}";

    SsoBrowserLogin();

    // "sha256", "sha384" or "sha512" for the record's algorithm; 0xFE3D0009 and name
    // untouched for any other.
    static long hashAlgorithmName(eHashAlg algorithm, std::string& name);
    // A fresh random session id (64 upper-case hexadecimal characters) and its Base64 form.
    static long generateSessionId(ConnectIfcData& record);
    // The hash of the session id by the record's algorithm as upper-case hexadecimal text and
    // its Base64 form; the raw session id is wiped afterwards (its Base64 form stays).
    static long generateSessionIdHash(ConnectIfcData& record);
    // The login URL with its first placeholder replaced by the hash's Base64 form; empty
    // when the template holds no placeholder.
    static std::string loginUrl(const ConnectIfcData& record);
    // The logout URL, its first placeholder (when there is one) replaced the same way.
    static std::string logoutUrl(const ConnectIfcData& record);

    // A URL the browser may be given: it parses as an https URL with a host, is printable
    // ASCII without blanks, and cannot be read as an option of the opener.
    static bool isOpenableUrl(const std::string& url);
    // Starts the opener on the URL without waiting for it: 0; 0xFE3D0014 for a URL that is
    // refused (logged without the URL, which carries the session hash); the launcher's code.
    long open(const std::string& url) const;

    // The opener program (an absolute path); tests point it at a recorder.
    void setOpener(const std::string& path) { m_opener = path; }
    const std::string& getOpener() const { return m_opener; }

private:
    std::string m_opener;
};
