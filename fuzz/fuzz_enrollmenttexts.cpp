// Fuzz target: the enrollment texts of a client profile as the enroller takes them - the
// subject alternative name (validateSubjectAltName, SetSubjectAltName) and the list of
// subject attributes (AddDistNameAttributes, name=value pieces separated by commas). The
// input is cut (see FuzzSplit.h) into the alternative name and the attribute list.
//
// What must hold: validation answers success or a bad parameter, and success only for a
// text whose every comma-separated piece begins with a known scheme and a colon;
// SetSubjectAltName takes exactly the texts that validate and keeps the previous value
// otherwise; the subject never holds more attributes than the list has pieces, its DER is
// what OpenSSL reads back, and setting that DER and reading it again gives the same bytes.
#include "enroll/CCertSCEPEnroller.h"
#include "enroll/EnrollStatusCodes.h"
#include "platform/OpenSSLPtr.h"

#include "FuzzSplit.h"

#include <openssl/x509.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t ENROLLMENT_TEXT_PARTS = 2;
constexpr const char* SEED_ALT_NAME = "DNS:seed.example";

bool everyPieceHasAKnownScheme(const std::string& text)
{
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const bool known =
            std::any_of(std::begin(CCertSCEPEnroller::sm_ValidSubjectAltNameSchemes),
                        std::end(CCertSCEPEnroller::sm_ValidSubjectAltNameSchemes), [&piece](const char* scheme) {
                            const std::string prefix = std::string(scheme) + ":";
                            return piece.compare(0, prefix.size(), prefix) == 0;
                        });
        if (!known) {
            return false;
        }
        if (comma == std::string::npos) {
            return true;
        }
        start = comma + 1;
    }
}

void checkAltName(const std::string& text)
{
    CCertSCEPEnroller enroller;
    const long rc = enroller.validateSubjectAltName(text);
    if (rc != 0 && rc != CERTSCEPENROLLER_ERROR_BAD_PARAMETER) {
        __builtin_trap();
    }
    if (rc == 0 && !everyPieceHasAKnownScheme(text)) {
        __builtin_trap();
    }
    enroller.SetSubjectAltName(SEED_ALT_NAME);
    enroller.SetSubjectAltName(text);
    if (enroller.GetSubjectAltName() != (rc == 0 ? text : std::string(SEED_ALT_NAME))) {
        __builtin_trap();
    }
}

void checkSubject(const std::string& list)
{
    CCertSCEPEnroller enroller;
    (void)enroller.AddDistNameAttributes(list);
    std::vector<unsigned char> der;
    const long rc = enroller.GetDistNameDER(der);
    if (rc == CERTSCEPENROLLER_ERROR_NULL_POINTER) {
        return;  // nothing was added
    }
    if (rc != 0 || der.empty()) {
        __builtin_trap();
    }
    const unsigned char* p = der.data();
    X509NamePtr name(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())));
    if (!name || p != der.data() + der.size()) {
        __builtin_trap();
    }
    const size_t pieces = static_cast<size_t>(std::count(list.begin(), list.end(), ',')) + 1;
    if (static_cast<size_t>(X509_NAME_entry_count(name.get())) > pieces) {
        __builtin_trap();
    }
    CCertSCEPEnroller again;
    std::vector<unsigned char> reencoded;
    if (again.SetDistNameDER(der) != 0 || again.GetDistNameDER(reencoded) != 0 || reencoded != der) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string_view> parts = fuzzSplitInput(data, size, ENROLLMENT_TEXT_PARTS);
    checkAltName(std::string(parts[0]));
    if (parts.size() > 1) {
        checkSubject(std::string(parts[1]));
    }
    return 0;
}
