// Server-name rule; see CVerifyServerName.h.
#include "certs/CVerifyServerName.h"

#include "certs/CSubjectAltName.h"
#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "common/CStringUtils.h"
#include "net/CIPAddr.h"

namespace {
// Whether text is an IP address, parsed into address.
bool parseHostAddress(const std::string& text, CIPAddr& address)
{
    if (!CIPAddr::IsIPv4Address(text.c_str()) && !CIPAddr::IsIPv6Address(text.c_str())) {
        return false;
    }
    return address.setIPAddress(text.c_str()) == 0;
}

// Labels separated by single dots, none empty.
bool hasOnlyNonEmptyLabels(const std::string& name)
{
    return !name.empty() && name.front() != '.' && name.back() != '.' &&
           name.find("..") == std::string::npos;
}

// A name that hides a NUL character ("gw.example.com\0.evil") is no name: it matches no
// host, whatever its text before or after the NUL.
bool serverNameHidesNul(const std::string& name)
{
    return name.find('\0') != std::string::npos;
}

// The names for the log line, a hidden NUL shown as "\0".
std::string joinTriedNames(const std::list<std::string>& names)
{
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty()) out += ", ";
        for (char c : name) {
            if (c == '\0') {
                out += "\\0";
            } else {
                out += c;
            }
        }
    }
    return out;
}
}  // namespace

long CVerifyServerName::compareWildcardCertName(const std::string& hostName,
                                                const std::string& wildcardName)
{
    const std::string host = CStringUtils::toLower(hostName);
    const std::string pattern = CStringUtils::toLower(wildcardName);
    if (pattern.find('*') == std::string::npos) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (serverNameHidesNul(wildcardName) || serverNameHidesNul(hostName)) {
        return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    }
    // "*." then a suffix of at least two labels, and no other "*".
    if (pattern.size() < 2 || pattern.compare(0, 2, "*.") != 0) {
        return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    }
    const std::string suffix = pattern.substr(2);
    if (suffix.find('*') != std::string::npos || suffix.find('.') == std::string::npos ||
        !hasOnlyNonEmptyLabels(suffix)) {
        return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    }
    // The host's first label, whatever it is, and exactly the suffix after it.
    const size_t dot = host.find('.');
    if (dot == 0 || dot == std::string::npos || host.compare(dot + 1, std::string::npos, suffix) != 0) {
        return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    }
    return 0;
}

long CVerifyServerName::VerifyCertName(const std::string& hostName, const CSubjectAltName& altNames,
                                       const std::list<std::string>& commonNames)
{
    if (hostName.empty() || (altNames.getDNSNames().empty() && altNames.getIPAddresses().empty() &&
                             commonNames.empty())) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (serverNameHidesNul(hostName)) {
        CAPPLOG_DEBUG('E', "Server name holds a NUL character");
        return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    }

    CIPAddr hostAddress;
    const bool isAddress = parseHostAddress(hostName, hostAddress);
    std::list<std::string> candidates;
    bool fromCommonNames = false;
    if (isAddress) {
        // An address is only ever vouched for by an IP name: never a DNS name, a common
        // name or a wildcard. Addresses compare as values, whatever their spelling.
        for (const std::string& ip : altNames.getIPAddresses()) {
            CIPAddr certAddress;
            if (!serverNameHidesNul(ip) && parseHostAddress(ip, certAddress) && certAddress == hostAddress) {
                return 0;
            }
        }
        candidates = altNames.getIPAddresses();
    } else {
        candidates = altNames.getDNSNames();
        if (candidates.empty() && altNames.getIPAddresses().empty()) {
            candidates = commonNames;
            fromCommonNames = true;
        }
        const std::string host = CStringUtils::toLower(hostName);
        std::list<std::string> wildcards;
        for (const std::string& candidate : candidates) {
            if (serverNameHidesNul(candidate)) {
                CAPPLOG_DEBUG('W', "Certificate name holding a NUL character is not compared");
                continue;
            }
            const std::string name = CStringUtils::toLower(candidate);
            if (name.find('*') != std::string::npos) {
                wildcards.push_back(name);
            } else if (name == host) {
                return 0;
            }
        }
        for (const std::string& wildcard : wildcards) {
            long rc = compareWildcardCertName(hostName, wildcard);
            if (rc == 0) {
                return 0;
            }
            if (rc != CERTIFICATE_ERROR_VERIFY_NAME_FAILED) {
                CAPPLOG_RETURN_CODE('E', "CVerifyServerName::compareWildcardCertName", rc);
                return rc;
            }
        }
    }

    const std::string detail =
        "Server Name:\n" + hostName + "\n" +
        (fromCommonNames ? "Common Name(s):\n" : "Subject Alternate Name(s):\n") +
        joinTriedNames(candidates);
    CAPPLOG_DEBUG('E', "Certificate name verification has failed.\n\n%s", detail.c_str());
    return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
}
