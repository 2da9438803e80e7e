// URI encoding, decoding and host-name checks (see CURIUtility.h).
#include "net/CURIUtility.h"

#include "common/CAppLog.h"
#include "common/StatusCodes.h"
#include "net/URL.h"

#include <string.h>

#include <exception>
#include <regex>

// Turns text into percent-encoded form and back, and tests host names against a pattern. Encoding
// and decoding share one upper-case digit table and no other state, so calls do not depend on each
// other. The encoder accepts every byte; the decoder stops at the first bad escape and hands back
// a status with nothing decoded.
const char CURIUtility::hex_lookup[] = "0123456789ABCDEF";

namespace {

constexpr size_t FQDN_MAX_LENGTH = 253;

// Spelled out as ASCII ranges, so the current locale cannot widen the set of bytes left unencoded.
bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string CURIUtility::URIEncoder(const std::string& input)
{
    std::string output;
    URIEncode(input, output);
    return output;
}

void CURIUtility::URIEncode(const std::string& input, std::string& output)
{
    // The output is cleared before the input is read, so the two must not be the same string.
    output.clear();
    for (char ch : input) {
        // Plain char may be signed: a byte such as 0xE9 would then shift to a negative index into
        // hex_lookup.
        unsigned char c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            output.push_back(ch);
        } else {
            output.push_back('%');
            output.push_back(hex_lookup[c >> 4]);
            output.push_back(hex_lookup[c & 0x0F]);
        }
    }
}

std::string CURIUtility::percentEncode(unsigned char byte)
{
    return std::string{'%', hex_lookup[byte >> 4], hex_lookup[byte & 0x0F]};
}

long CURIUtility::URIDecode(const std::string& input, std::string& output)
{
    output.clear();
    for (size_t i = 0; i < input.size(); ++i) {
        if (input[i] != '%') {
            output.push_back(input[i]);
            continue;
        }
        const char* failure = nullptr;
        // Both digits need a valid index: "%4" at i = 0 has size 2 and fails, "%41" has size 3 and
        // passes.
        if (i + 2 >= input.size()) {  // fewer than two characters follow
            failure = "Unexpected end of string after %";
        } else if (!isHexDigit(input[i + 1]) || !isHexDigit(input[i + 2]) ||
                   (hex2Dec(input[i + 1]) == 0 && hex2Dec(input[i + 2]) == 0)) {
            // Also reached for "%00", whose NUL would end the text early for C string users.
            failure = "Non-hex characters after % for URI Decoding (unexpected).";
        }
        if (failure != nullptr) {
            // The input may be a credential: it is not written to the log.
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "%s", failure);
            // Clearing only resets the length, so the part already decoded is overwritten first.
            explicit_bzero(output.data(), output.size());
            output.clear();
            return GLOBAL_ERROR_UNEXPECTED;
        }
        // "%2F" gives (2 << 4) | 15 = 47, the character "/".
        output.push_back(static_cast<char>((hex2Dec(input[i + 1]) << 4) | hex2Dec(input[i + 2])));
        i += 2;
    }
    return 0;
}

// A character that is no digit gives 0, just as "0" does, so callers must test with isHexDigit
// first.
unsigned char CURIUtility::hex2Dec(char digit)
{
    if (digit >= '0' && digit <= '9') {
        return static_cast<unsigned char>(digit - '0');
    }
    if (digit >= 'A' && digit <= 'F') {
        return static_cast<unsigned char>(digit - 'A' + 10);
    }
    if (digit >= 'a' && digit <= 'f') {
        return static_cast<unsigned char>(digit - 'a' + 10);
    }
    return 0;
}

bool CURIUtility::ValidateFQDN(const std::string& host)
{
    // The pattern's own length bound, checked first so that no long text reaches the
    // (recursive) regular-expression engine.
    if (host.size() < 4 || host.size() > FQDN_MAX_LENGTH) {
        return false;
    }
    try {
        // Built once (thread-safe static initialisation); a throw here is retried next call.
        static const std::regex pattern(
            "(?=^.{4,253}$)(^((?!-)[a-zA-Z0-9-]{0,62}[a-zA-Z0-9]\\.)+[a-zA-Z]{2,63}$)",
            std::regex::ECMAScript);
        return std::regex_match(host, pattern);
    } catch (const std::exception& e) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "caught exception for %s [%s]", URL::Redacted(host).c_str(),
                      e.what());
        return false;
    }
}
