// The server-name rule: does one of a certificate's names cover the host name the client
// connected to. A host given as an IP address is compared with the certificate's IP
// subject-alternative names only. A DNS host is compared with the DNS
// subject-alternative names, or with the subject's common names when the certificate
// has no alternative DNS or IP name; exact names are tried before wildcard names. A
// wildcard name is "*." followed by at least two labels; its "*" stands for exactly one
// whole left-most label of the host. Comparisons ignore ASCII case. A name (or a host)
// that hides a NUL character covers nothing, though it counts as a name that is there.
// Static and reentrant.
#pragma once

#include <list>
#include <string>

class CSubjectAltName;

class CVerifyServerName
{
public:
    CVerifyServerName() = delete;

    // 0 when a name covers the host; VERIFY_NAME_FAILED (logged with the names tried)
    // when none does; BAD_PARAMETER for an empty host or a certificate without names.
    static long VerifyCertName(const std::string& hostName, const CSubjectAltName& altNames,
                               const std::list<std::string>& commonNames);
    // 0 when the wildcard name covers the host; VERIFY_NAME_FAILED when it does not or is
    // not a wildcard of the accepted form; BAD_PARAMETER for a name without "*".
    static long compareWildcardCertName(const std::string& hostName, const std::string& wildcardName);
};
