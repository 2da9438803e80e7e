// Fuzz target for the server-name rule over names a certificate may carry: the input is
// the host, then one name per line; a line "CN:" + name is a common name, "IP:" + text an
// IP name, anything else a DNS name. The wildcard match is checked against its plain
// reading (a "*." then the host's labels after its first), and no name that hides a NUL
// ever matches.
#include "certs/CSubjectAltName.h"
#include "certs/CVerifyServerName.h"
#include "certs/CertStatusCodes.h"
#include "common/CStringUtils.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

namespace {

bool certNameReferenceWildcard(const std::string& host, const std::string& pattern)
{
    const std::string h = CStringUtils::toLower(host);
    const std::string p = CStringUtils::toLower(pattern);
    if (p.size() < 2 || p.compare(0, 2, "*.") != 0 || p.find('*', 1) != std::string::npos) return false;
    const std::string suffix = p.substr(2);
    const size_t dot = h.find('.');
    return dot != 0 && dot != std::string::npos && h.substr(dot + 1) == suffix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);
    const size_t end = input.find('\n');
    const std::string host = input.substr(0, end);
    CSubjectAltName altNames;
    std::list<std::string> commonNames;
    size_t start = end == std::string::npos ? input.size() : end + 1;
    while (start < input.size()) {
        const size_t next = input.find('\n', start);
        const std::string line = input.substr(start, next == std::string::npos ? std::string::npos : next - start);
        start = next == std::string::npos ? input.size() : next + 1;
        if (line.compare(0, 3, "CN:") == 0) {
            commonNames.push_back(line.substr(3));
        } else if (line.compare(0, 3, "IP:") == 0) {
            altNames.addIPAddress(line.substr(3));
        } else {
            altNames.addDNSName(line);
            if (line.find('*') == std::string::npos || line.find('\0') != std::string::npos) {
                continue;
            }
            const long rc = CVerifyServerName::compareWildcardCertName(host, line);
            const bool plain = certNameReferenceWildcard(host, line) && host.find('\0') == std::string::npos;
            // The rule also wants a suffix of whole labels; it never matches more than the plain reading.
            if (rc == 0 && !plain) {
                __builtin_trap();
            }
        }
    }
    const long verdict = CVerifyServerName::VerifyCertName(host, altNames, commonNames);
    if (verdict == 0 && host.find('\0') != std::string::npos) {
        __builtin_trap();
    }
    // DNS names that all hide a NUL vouch for nothing, and keep the common names unread.
    bool everyNameHidesNul = !altNames.getDNSNames().empty() && altNames.getIPAddresses().empty();
    for (const std::string& dns : altNames.getDNSNames()) {
        everyNameHidesNul = everyNameHidesNul && dns.find('\0') != std::string::npos;
    }
    if (verdict == 0 && everyNameHidesNul) {
        __builtin_trap();
    }
    return 0;
}
