// Fuzz target for the distinguished-name filter parser. The input is parsed as a filter and
// checked against a fixed certificate name; then, taken as a pattern, it is escaped as the
// profile writer escapes it, and the rule built from it must parse into exactly one rule
// with one value that reads back as the input byte for byte (an escaped pattern can never
// split, change its condition or turn caseless).
#include "certs/CVerifyDNRuleContext.h"
#include "certs/CVerifyDistName.h"
#include "platform/OpenSSLPtr.h"
#include "prefs/DistinguishedName.h"

#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

X509* fixedCertificate()
{
    static X509Ptr cert = [] {
        X509Ptr made(X509_new());
        X509_NAME* subject = X509_get_subject_name(made.get());
        X509_NAME* issuer = X509_get_issuer_name(made.get());
        const char* subjectEntries[][2] = {
            {"CN", "fuzz-cn"}, {"CN", "Second"}, {"OU", "alpha"}, {"OU", "beta"}, {"O", "Org, Inc."}};
        for (const auto& entry : subjectEntries) {
            X509_NAME_add_entry_by_txt(subject, entry[0], MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(entry[1]), -1, -1, 0);
        }
        X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("Fuzz Root"), -1, -1, 0);
        return made;
    }();
    return cert.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string filter = input.substr(0, input.find('\0'));
    (void)CVerifyDistName::Verify(filter.c_str(), fixedCertificate());

    if (filter.empty()) {
        return 0;
    }
    const std::string escaped = DistinguishedName::escapePattern(filter);
    for (const char* head : {"CN=", "O!*", "ISSUER-CN*^"}) {
        const std::string rule = head + escaped;
        CVerifyDistName::RuleList rules;
        if (CVerifyDistName::parseDNFilter(rule.c_str(), rules) != 0 || rules.size() != 1 ||
            rules.front()->getValueCount() != 1) {
            std::abort();
        }
    }
    if (CVerifyDNRuleContext::unescape(escaped) != filter) {
        std::abort();
    }
    // The escaped pattern equals a common name only when the input is that name.
    const bool matches = CVerifyDistName::Verify(("CN=" + escaped).c_str(), fixedCertificate()) == 0;
    if (matches != (filter == "fuzz-cn" || filter == "Second")) {
        std::abort();
    }
    return 0;
}
