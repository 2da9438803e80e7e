// Reader and writer of the local policy file "QuellaportLocalPolicy.xml" in the
// installation directory. As an XmlMgr handler it reads the file into a LocalQPPolicyInfo;
// GenerateLocalPolicy writes a new file from abbreviation=value settings. The policy is
// the administrator's security control, so it fails closed: a file that exists but
// cannot be read, parsed or recognised makes the load fail and leaves the restrictive
// reading (LocalQPPolicyInfo::ApplyFailClosed) in the record, and the failure stays
// visible through GetLoadStatus until the next load.
//
// Loading, reading the record and writing are not locked: the owner of a manager
// serialises them (the preference manager under its own lock). A manager may be a plain
// object of its owner or the optional process-wide, reference-counted instance
// (CRefCountedSingleton), whose registration and count are locked.
#pragma once

#include "common/CRefCountedSingleton.h"
#include "common/StatusCodes.h"
#include "prefs/LocalQPPolicyInfo.h"
#include "prefs/XmlMgr.h"

#include <list>
#include <map>
#include <string>

constexpr unsigned int XMLLOCALQPPOLMGR_COMPONENT = 0xB6;
constexpr long XMLLOCALQPPOLMGR_SUCCESS = 0;
constexpr long XMLLOCALQPPOLMGR_ERROR_ALREADY_INITIALIZED = VPN_STATUS(0xB6, 8);
constexpr long XMLLOCALQPPOLMGR_ERROR_UNEXPECTED = VPN_STATUS(0xB6, 9);
constexpr long XMLLOCALQPPOLMGR_ERROR_NO_INSTANCE = VPN_STATUS(0xB6, 10);
constexpr long XMLLOCALQPPOLMGR_ERROR_UNKNOWN = VPN_STATUS(0xB6, 11);

// One row of the policy table.
struct LocalPolicySetting
{
    std::string elementName;
    bool inUpdatePolicy = false;
    std::list<std::string> allowedValues;  // empty: any value
};

class XmlLocalQPPolMgr : public XmlMgr,
                         public CRefCountedSingleton<XmlLocalQPPolMgr, XMLLOCALQPPOLMGR_COMPONENT>
{
public:
    static constexpr const char* LOCAL_POLICY_FILE_NAME = "QuellaportLocalPolicy.xml";
    static constexpr const char* LOCAL_POLICY_ROOT = "QuellaportLocalPolicy";
    // The policy version this client writes and understands.
    static constexpr const char* LOCAL_POLICY_VERSION = "5.1.0.136";

    XmlLocalQPPolMgr();
    ~XmlLocalQPPolMgr() override = default;
    XmlLocalQPPolMgr(const XmlLocalQPPolMgr&) = delete;
    XmlLocalQPPolMgr& operator=(const XmlLocalQPPolMgr&) = delete;

    // The optional process-wide instance; XMLLOCALQPPOLMGR_ERROR_ALREADY_INITIALIZED when
    // one exists. A plain manager is not released through releaseInstance (that is refused).
    static long createSingletonInstance(XmlLocalQPPolMgr*& out);

    // Resets the record and reads the file when something exists at its path. 0 when the
    // file was read or is absent; otherwise the failure status, after a log entry, with
    // the restrictive reading applied.
    long LoadLocalQuellaportPolicy();
    // Status of the last load (0 before any load).
    long GetLoadStatus() const { return m_loadStatus; }
    bool LocalPolicyFileExists() const;

    LocalQPPolicyInfo GetLocalPolicyInfo() const { return m_policyInfo; }
    // The record and the status of the last load, so a caller cannot take a failed load's
    // record for a good one.
    long GetLocalPolicyInfo(LocalQPPolicyInfo& out) const;
    void ResetLocalPolicyInfo();
    std::map<std::string, LocalPolicySetting> GetPolicyTransTable() const { return m_policyMap; }

    // Writes a new policy file from "abbreviation=value" arguments (see the .cpp). True when
    // the file was written, or exists and must not be overwritten.
    bool GenerateLocalPolicy(const char* const* arguments, int count, bool overwrite);
    bool writeLocalPolicy(const std::map<std::string, std::string>& mainSettings,
                          const std::map<std::string, std::string>& updateSettings) const;
    // True when the row accepts any value or one of its values equals the (trimmed) value
    // ignoring ASCII case; the value then takes the accepted spelling.
    bool valueIsAllowed(const LocalPolicySetting& setting, std::string& value) const;

    long getLocalSecurityPolicyDir(std::string& dir) const;
    std::string getLocalSecurityPolicyDir() const;

    // XmlMgr
    void addElement(const std::string& elementName) override;
    void endElement(const std::string& elementName) override;
    void setElementValue(const std::string& text) override;
    void addAttribute(const std::string& name, const std::string& value) override;
    void beginDocument() override;

    // A preference-caching text read as a whole: the options named in it (trimmed, any
    // case), unknown pieces logged and skipped. False when a piece is not an option text.
    static bool parsePrefCachingList(const std::string& text,
                                     std::list<RestrictPrefCachingOption>& options);

private:
    void initializePolicyMap();
    void applyElementValue(const std::string& element, const std::string& value);
    std::string policyFilePath(long& rc) const;

    std::string m_currentElement;
    std::string m_currentText;  // character data of the current element so far
    bool m_inAuthorizedServerList = false;
    bool m_inUpdatePolicy = false;
    bool m_sawRoot = false;         // first element of the document was the policy root
    bool m_sawFirstElement = false;
    LocalQPPolicyInfo m_policyInfo;
    std::map<std::string, LocalPolicySetting> m_policyMap;
    long m_loadStatus = 0;
};

extern template class CRefCountedSingleton<XmlLocalQPPolMgr, XMLLOCALQPPOLMGR_COMPONENT>;
