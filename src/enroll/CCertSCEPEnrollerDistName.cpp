// The enrollment's subject name: operations of CCertSCEPEnroller that build, replace, clear
// and export it, and the table of profile attribute names. See CCertSCEPEnroller.h.
#include "enroll/CCertSCEPEnroller.h"

#include <strings.h>

#include <openssl/objects.h>

#include "certs/CCertDistName.h"
#include "common/CAppLog.h"
#include "common/CStringUtils.h"

// Builds the enrollment's subject as an X509_NAME held in m_subject, which the operations here
// share. Attributes arrive as a name and a value, as one "name=value" text or as a comma-separated
// list, and the text forms end in the two-argument overload that looks the name up in this table
// and appends the entry. A whole name can instead be set from DER, which replaces what was built.
// A null m_subject means that no subject exists yet: adding creates it, exporting reports an
// error.
const CCertSCEPEnroller::AttrToNID CCertSCEPEnroller::sm_AttrToNIDTable[16] = {
    {"CN", NID_commonName},
    {"O", NID_organizationName},
    {"OU", NID_organizationalUnitName},
    {"C", NID_countryName},
    {"L", NID_localityName},
    {"DNQ", NID_dnQualifier},
    {"DC", NID_domainComponent},
    {"ST", NID_stateOrProvinceName},
    {"SP", NID_stateOrProvinceName},
    {"EA", NID_pkcs9_emailAddress},
    {"N", NID_pkcs9_unstructuredName},
    {"SN", NID_surname},
    {"GN", NID_givenName},
    {"I", NID_initials},
    {"GENQ", NID_generationQualifier},
    {"T", NID_title},
};

void CCertSCEPEnroller::ClearDistName()
{
    m_subject.reset();
}

// Entries go to the end of the name (location -1, set 0), so call order is the order in the
// subject. A repeated name such as OU adds a second entry and does not replace the first.
long CCertSCEPEnroller::AddDistNameAttribute(const std::string& name, const std::string& value)
{
    if (!m_subject) {
        m_subject.reset(X509_NAME_new());
        if (!m_subject) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "X509_NAME_new failed");
            return CERTSCEPENROLLER_ERROR_MEMALLOC_FAILED;
        }
    }
    int nid = NID_undef;
    for (const AttrToNID& row : sm_AttrToNIDTable) {
        // The length test rejects a name with an embedded NUL: "CN" followed by NUL and "x" has
        // size 4, although strcasecmp would stop at the NUL and see a match. Letter case does not
        // matter, so "cn" finds CN.
        if (name.size() == std::char_traits<char>::length(row.name) && strcasecmp(name.c_str(), row.name) == 0) {
            nid = row.nid;
            break;
        }
    }
    if (nid == NID_undef) return CERTSCEPENROLLER_ERROR_UNKNOWN;
    // Profile values are UTF-8 (a user name may hold any character).
    const int rc = X509_NAME_add_entry_by_NID(m_subject.get(), nid, MBSTRING_UTF8,
                                              reinterpret_cast<const unsigned char*>(value.data()),
                                              static_cast<int>(value.size()), -1, 0);
    // OpenSSL applies its own length limits by attribute here, so C with "USA" fails because a
    // country has exactly two characters.
    if (rc != 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "X509_NAME_add_entry_by_NID failed: %d", rc);
        return CERTSCEPENROLLER_ERROR_UNKNOWN;
    }
    return 0;
}

long CCertSCEPEnroller::AddDistNameAttribute(const std::string& attribute)
{
    if (attribute.empty()) return CERTSCEPENROLLER_ERROR_UNKNOWN;
    // Only the first equals sign separates: "CN=a=b" gives the name CN and the value "a=b". Blanks
    // around it are kept, so "CN =a" looks up "CN " and finds no row.
    const size_t equals = attribute.find('=');
    if (equals == std::string::npos) return CERTSCEPENROLLER_ERROR_UNKNOWN;
    return AddDistNameAttribute(attribute.substr(0, equals), attribute.substr(equals + 1));
}

long CCertSCEPEnroller::AddDistNameAttributes(const std::string& list)
{
    if (list.find(',') == std::string::npos) return AddDistNameAttribute(list);
    long rc = 0;
    // Stops at the first piece that fails. Pieces added before it stay in the subject, so a caller
    // that wants to start over has to call ClearDistName first.
    for (const std::string& piece : CStringUtils::tokenize(list, ',')) {
        rc = AddDistNameAttribute(CStringUtils::removeLeadingAndTrailingWhitespaces(piece));
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AddDistNameAttribute", rc);
            return rc;
        }
    }
    return rc;
}

long CCertSCEPEnroller::SetDistNameDER(const std::vector<unsigned char>& der)
{
    if (der.empty()) return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    // The old subject goes before decoding starts, so a failed decode leaves no subject at all,
    // while empty input returned above leaves the old one in place.
    m_subject.reset();
    long rc = 0;
    CCertDistName name(rc, der);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertDistName", rc);
        return rc;
    }
    X509_NAME* decoded = nullptr;
    rc = name.GetName(decoded);
    // Ownership is taken before rc is looked at, so a name handed out together with an error is
    // still freed.
    X509NamePtr owned(decoded);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertDistName::GetName", rc);
        return rc;
    }
    m_subject = std::move(owned);
    return 0;
}

long CCertSCEPEnroller::GetDistNameDER(std::vector<unsigned char>& der) const
{
    if (!m_subject) return CERTSCEPENROLLER_ERROR_NULL_POINTER;
    long rc = 0;
    CCertDistName name(rc, m_subject.get());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertDistName", rc);
        return rc;
    }
    rc = name.GetDER(der);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertDistName::GetDER", rc);
    return rc;
}
