// Extended-key-usage rule; see CVerifyExtKeyUsage.h.
#include "certs/CVerifyExtKeyUsage.h"

#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"

#include <iterator>

// Checks a certificate's purposes against a comma-separated list of required ones. Verify and
// VerifyMatchOne start alike: prepareEkuCheck refuses empty input and has parseEKUs turn the items
// into OID strings through getEKUObjFromStr and this table. Verify then needs compareEKUs to find
// them all, while VerifyMatchOne returns at the first one compareEKU finds. OIDs are compared as
// plain strings, so both sides must write them the same way.
const CVerifyExtKeyUsage::NameToOid CVerifyExtKeyUsage::sm_NameToOidTable[] = {
    {"serverAuth", "1.3.6.1.5.5.7.3.1"},     {"clientAuth", "1.3.6.1.5.5.7.3.2"},
    {"codeSign", "1.3.6.1.5.5.7.3.3"},       {"emailProtect", "1.3.6.1.5.5.7.3.4"},
    {"ipsecEndSystem", "1.3.6.1.5.5.7.3.5"}, {"ipsecTunnel", "1.3.6.1.5.5.7.3.6"},
    {"ipsecUser", "1.3.6.1.5.5.7.3.7"},      {"timeStamp", "1.3.6.1.5.5.7.3.8"},
    {"OCSPSign", "1.3.6.1.5.5.7.3.9"},       {"dvcs", "1.3.6.1.5.5.7.3.10"},
    {"ikeIntermediate", "1.3.6.1.5.5.8.2.2"},
};
const size_t CVerifyExtKeyUsage::sm_nNameToOid = std::size(sm_NameToOidTable);

long CVerifyExtKeyUsage::getEKUObjFromStr(const std::string& item, std::string& oid)
{
    oid.clear();
    if (item.empty()) {
        CAPPLOG_DEBUG('E', "Extended Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The dot is looked for before the table, so an item that holds one is taken as written, with
    // no check of its form. A table name with a dot in it would never be reached.
    if (item.find('.') != std::string::npos) {
        oid = item;
        return 0;
    }
    for (const NameToOid& row : sm_NameToOidTable) {
        if (item == row.name) {
            oid = row.oid;
            return 0;
        }
    }
    CAPPLOG_DEBUG('W', "Unknown extended key usage name: %s", item.c_str());
    return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED;
}

// An item that cannot be resolved ends the parse with its code, and oids then keeps the items
// before it, so use the list only when 0 is returned. Items are not trimmed: in "serverAuth,
// clientAuth" the second is " clientAuth", which is not in the table.
long CVerifyExtKeyUsage::parseEKUs(const std::string& ekuList, std::list<std::string>& oids)
{
    oids.clear();
    if (ekuList.empty()) {
        CAPPLOG_DEBUG('E', "Extended Key usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    size_t start = 0;
    while (start <= ekuList.size()) {
        size_t comma = ekuList.find(',', start);
        if (comma == std::string::npos) {
            comma = ekuList.size();
        }
        const std::string item = ekuList.substr(start, comma - start);
        // After the last item this lies past the size and ends the loop. For "serverAuth," the
        // comma is at 10 and start becomes 11, the size; one more pass finds an empty item, skips
        // it and leaves start at 12.
        start = comma + 1;
        if (item.empty()) {
            continue;
        }
        std::string oid;
        long rc = getEKUObjFromStr(item, oid);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CVerifyExtKeyUsage::getEKUObjFromStr", rc);
            return rc;
        }
        oids.push_back(oid);
    }
    return 0;
}

bool CVerifyExtKeyUsage::compareEKU(const std::string& oid, const std::list<std::string>& certEKUs)
{
    for (const std::string& certOid : certEKUs) {
        // Skipped before the comparison, so an empty oid never matches an empty entry.
        if (certOid.empty()) {
            CAPPLOG_DEBUG('W', "Cert EKU object is empty");
            continue;
        }
        if (certOid == oid) {
            return true;
        }
    }
    return false;
}

bool CVerifyExtKeyUsage::compareEKUs(const std::list<std::string>& required,
                                     const std::list<std::string>& certEKUs)
{
    bool all = true;
    for (const std::string& oid : required) {
        if (oid.empty()) {
            CAPPLOG_DEBUG('W', "Test EKU object is empty");
            continue;
        }
        if (!compareEKU(oid, certEKUs)) {
            CAPPLOG_DEBUG('E', "EKU not found in certificate: %s", oid.c_str());
            // No early return, so that each missing purpose is logged. An empty required list
            // leaves the result true, which is why prepareEkuCheck turns such a list away.
            all = false;
        }
    }
    return all;
}

namespace {
// Steps shared by both checks: the list and the certificate's purposes, parsed.
long prepareEkuCheck(const std::string& ekuList, const std::list<std::string>& certEKUs,
                     std::list<std::string>& required)
{
    if (ekuList.empty()) {
        CAPPLOG_DEBUG('E', "Extended Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // Tested before the list is parsed, so a certificate without purposes gives NOT_FOUND even
    // when the list holds an unknown name.
    if (certEKUs.empty()) {
        CAPPLOG_DEBUG('W', "No extended key usage");
        return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND;
    }
    long rc = CVerifyExtKeyUsage::parseEKUs(ekuList, required);
    if (rc == 0 && required.empty()) {
        // Only separators: a list that requires nothing is malformed, not met.
        rc = CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED;
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CVerifyExtKeyUsage::parseEKU", rc);
    }
    return rc;
}
}  // namespace

long CVerifyExtKeyUsage::Verify(const std::string& ekuList, const std::list<std::string>& certEKUs)
{
    std::list<std::string> required;
    long rc = prepareEkuCheck(ekuList, certEKUs, required);
    if (rc != 0) {
        return rc;
    }
    if (compareEKUs(required, certEKUs)) {
        return 0;
    }
    CAPPLOG_DEBUG('W', "Extended key usage verification failed");
    return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED;
}

long CVerifyExtKeyUsage::VerifyMatchOne(const std::string& ekuList,
                                        const std::list<std::string>& certEKUs)
{
    std::list<std::string> required;
    // The whole list is parsed before anything is compared, so "serverAuth,foo" fails on the
    // unknown name even when the certificate has serverAuth.
    long rc = prepareEkuCheck(ekuList, certEKUs, required);
    if (rc != 0) {
        return rc;
    }
    for (const std::string& oid : required) {
        if (oid.empty()) {
            CAPPLOG_DEBUG('W', "Test EKU object is empty");
            continue;
        }
        if (compareEKU(oid, certEKUs)) {
            return 0;
        }
    }
    CAPPLOG_DEBUG('W',
                  "Unable to find any of the following extended key usages in the certificate: %s",
                  ekuList.c_str());
    return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED;
}
