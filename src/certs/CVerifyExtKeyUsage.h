// The extended-key-usage rule: does a certificate's list of purposes (dotted OIDs) hold
// every purpose of a required list, or at least one. The required list is items joined by
// single commas; an item holding "." is a dotted OID, any other item a name of the table
// below (exact, case-sensitive). A name that is not in the table fails the rule: an
// unknown requirement is never treated as met. Static and reentrant.
#pragma once

#include <list>
#include <string>

class CVerifyExtKeyUsage
{
public:
    CVerifyExtKeyUsage() = delete;

    // Every listed purpose; 0, ENHKEYUSAGE_NOT_FOUND when the certificate has none,
    // ENHKEYUSAGE_FAILED when one is missing or a name is unknown.
    static long Verify(const std::string& ekuList, const std::list<std::string>& certEKUs);
    // At least one listed purpose; the same codes.
    static long VerifyMatchOne(const std::string& ekuList, const std::list<std::string>& certEKUs);

    // The list as OIDs, in order; empty items are skipped.
    static long parseEKUs(const std::string& ekuList, std::list<std::string>& oids);
    // One item as its OID; ENHKEYUSAGE_FAILED for an unknown name.
    static long getEKUObjFromStr(const std::string& item, std::string& oid);
    static bool compareEKUs(const std::list<std::string>& required,
                            const std::list<std::string>& certEKUs);
    static bool compareEKU(const std::string& oid, const std::list<std::string>& certEKUs);

    struct NameToOid
    {
        const char* name;
        const char* oid;
    };
    static const NameToOid sm_NameToOidTable[];
    static const size_t sm_nNameToOid;
};
