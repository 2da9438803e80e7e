// Local policy file reader and writer (see XmlLocalQPPolMgr.h).
#include "prefs/XmlLocalQPPolMgr.h"

#include "common/CAppLog.h"
#include "common/CInstanceSmartPtr.h"
#include "common/CStoragePath.h"
#include "common/CStringUtils.h"
#include "common/SysUtils.h"
#include "common/Version.h"
#include "prefs/KVNSaxWriter.h"
#include "prefs/XmlParser.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <vector>

// Loads the local policy file into a policy record and generates such a file from
// abbreviation=value arguments, with one settings table behind both. Loading resets the record,
// checks the path and runs the parser, whose callbacks gather an element's text and apply it at
// the end tag. A missing file keeps the defaults, while a file that cannot be used puts the
// restrictive settings in force; the outcome is kept in m_loadStatus for later callers. Generation
// checks the arguments, sorts them into main and update settings and writes both groups through
// KVNSaxWriter.
template class CRefCountedSingleton<XmlLocalQPPolMgr, XMLLOCALQPPOLMGR_COMPONENT>;

namespace {

const char UPDATE_POLICY[] = "UpdatePolicy";
const char AUTHORIZED_SERVER_LIST[] = "AuthorizedServerList";
const char SERVER_NAME[] = "ServerName";
const char RESTRICT_PREFERENCE_CACHING[] = "RestrictPreferenceCaching";
const char RESTRICT_TUNNEL_PROTOCOLS[] = "RestrictTunnelProtocols";
const char QP_VERSION_ATTRIBUTE[] = "qpversion";
const char SOAP_ENCODING_NS[] = "http://schemas.xmlsoap.org/encoding/";
const char XSI_NS[] = "http://www.w3.org/2001/XMLSchema-instance";
const char STRUCTURE_INCORRECT[] = "Local Policy XML structure is incorrect.";

using BoolSetter = void (LocalQPPolicyInfo::*)(bool);

// How the reader takes an element's text into the record.
enum class PolicyValue {
    FLAG,              // a boolean, through the row's setter
    STORE_MASK,        // "true" excludes the row's store groups
    TUNNEL_PROTOCOLS,  // "false", "TLS" or "IPSec"
    PREF_CACHING,      // a list of preference-caching option texts
    SERVER_LIST,       // ServerName children, one server each
};

// One setting of the policy file: the generator's abbreviation, the element, where it
// stands, the values the generator accepts (empty: any), and how the reader applies it.
struct PolicyRow
{
    const char* abbreviation;
    const char* element;
    // The reader refuses such a setting outside UpdatePolicy, and the generator writes it inside.
    bool inUpdatePolicy;
    // A match is written to the file in the spelling given here, whatever case the argument used.
    std::list<std::string> values;
    PolicyValue kind;
    // Must be set for a FLAG row, because the reader calls through it without a null test. Other
    // kinds leave it null.
    BoolSetter set = nullptr;
    // Read for STORE_MASK rows only.
    unsigned int mask = 0;
};

// The 28 settings, in the order of the generator's table; both the reader and the
// generator work from it.
const std::vector<PolicyRow>& policyTable()
{
    // Built on the first call and constant from then on, so the row pointers given out by
    // policyRowOf stay valid.
    static const std::vector<PolicyRow> rows = [] {
        using Info = LocalQPPolicyInfo;
        // This list and the next accept the same two words; their order does not change what is
        // accepted.
        const std::list<std::string> falseTrue = {"false", "true"};
        const std::list<std::string> trueFalse = {"true", "false"};
        const auto flag = PolicyValue::FLAG;
        const auto store = PolicyValue::STORE_MASK;
        return std::vector<PolicyRow>{
            {"fm", "FipsMode", false, falseTrue, flag, &Info::UseFIPSMode},
            {"bd", "BypassDownloader", false, falseTrue, flag, &Info::BypassDownloader},
            {"rswd", "RestrictScriptWebDeploy", false, falseTrue, flag, &Info::RestrictScriptWebDeploy},
            {"rhwd", "RestrictHelpWebDeploy", false, falseTrue, flag, &Info::RestrictHelpWebDeploy},
            {"rrwd", "RestrictResourceWebDeploy", false, falseTrue, flag, &Info::RestrictResourceWebDeploy},
            {"rlwd", "RestrictLocalizationWebDeploy", false, falseTrue, flag,
             &Info::RestrictLocalizationWebDeploy},
            {"rwl", "RestrictWebLaunch", false, falseTrue, flag, &Info::RestrictWebLaunchMode},
            {"sct", "StrictCertificateTrust", false, falseTrue, flag, &Info::StrictCertTrustMode},
            {"ecc", "EnableCRLCheck", false, trueFalse, flag, &Info::EnableCRLCheck},
            {"orc", "OCSPRevocation", false, falseTrue, flag, &Info::EnableOCSPRevocation},
            {"rpc", RESTRICT_PREFERENCE_CACHING, false, {}, PolicyValue::PREF_CACHING},
            {"rtp", RESTRICT_TUNNEL_PROTOCOLS, false, {"false", "TLS", "IPSec"},
             PolicyValue::TUNNEL_PROTOCOLS},
            {"efn", "ExcludeFirefoxNSSCertStore", false, falseTrue, store, nullptr,
             EXCLUDE_FIREFOX_NSS_CERT_STORES},
            {"epf", "ExcludePemFileCertStore", false, falseTrue, store, nullptr,
             EXCLUDE_PEM_FILE_CERT_STORES},
            {"emn", "ExcludeMacNativeCertStore", false, falseTrue, store, nullptr,
             EXCLUDE_MAC_NATIVE_CERT_STORES},
            {"ewn", "ExcludeWinNativeCertStore", false, falseTrue, store, nullptr,
             EXCLUDE_WIN_NATIVE_CERT_STORES},
            {"rsc", "RestrictServerCertStore", false, falseTrue, flag, &Info::SetRestrictServerCertStore},
            {"upsu", "AllowSoftwareUpdatesFromAnyServer", true, trueFalse, flag,
             &Info::SetSoftwareUpdateLock},
            {"upcu", "AllowComplianceModuleUpdatesFromAnyServer", true, trueFalse, flag,
             &Info::SetComplianceModuleSoftwareUpdateLock},
            {"upvp", "AllowVPNProfileUpdatesFromAnyServer", true, trueFalse, flag,
             &Info::SetVPNProfileUpdateLock},
            {"upmv", "AllowManagementVPNProfileUpdatesFromAnyServer", true, trueFalse, flag,
             &Info::SetMgmtVPNProfileUpdateLock},
            {"upip", "AllowYRMProfileUpdatesFromAnyServer", true, trueFalse, flag,
             &Info::SetYRMProfileUpdateLock},
            {"upsp", "AllowServiceProfileUpdatesFromAnyServer", true, trueFalse, flag,
             &Info::SetServiceProfileUpdateLock},
            {"upscr", "AllowScriptUpdatesFromAnyServer", true, trueFalse, flag,
             &Info::SetScriptUpdateLock},
            {"uphlp", "AllowHelpUpdatesFromAnyServer", true, trueFalse, flag, &Info::SetHelpUpdateLock},
            {"upres", "AllowResourceUpdatesFromAnyServer", true, trueFalse, flag,
             &Info::SetResourceUpdateLock},
            {"uploc", "AllowLocalizationUpdatesFromAnyServer", true, trueFalse, flag,
             &Info::SetLocalizationUpdateLock},
            {"upal", AUTHORIZED_SERVER_LIST, true, {}, PolicyValue::SERVER_LIST},
        };
    }();
    return rows;
}

// Element names must match exactly, including case, although values are compared without regard to
// case. ServerName has no row of its own, so it gives null here and the caller must deal with it
// first.
const PolicyRow* policyRowOf(const std::string& element)
{
    for (const PolicyRow& row : policyTable()) {
        if (element == row.element) {
            return &row;
        }
    }
    return nullptr;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    // Equal sizes make strncasecmp cover both strings in full, so "tru" does not match "true". It
    // stops at a NUL, though: "true\0x" and "true\0y" would compare equal, which is why strings
    // containing a NUL are refused.
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0 &&
           a.find('\0') == std::string::npos && b.find('\0') == std::string::npos;
}

// Text other than "true" in any case, such as "1" or "yes", counts as false.
bool isTrue(const std::string& value)
{
    return equalsIgnoringCase(value, "true");
}

std::list<std::string> splitServerList(const std::string& text)
{
    std::list<std::string> servers;
    size_t start = 0;
    // The bound includes text.size() so that a start just past a final separator is still a legal
    // substr position. For "a,b;" the pieces are "a", "b" and an empty one at position 4, which is
    // dropped; start then becomes 5 and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find_first_of(",;", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string piece = CStringUtils::removeLeadingAndTrailingWhitespaces(text.substr(start, end - start));
        if (!piece.empty()) {
            servers.push_back(piece);
        }
        start = end + 1;
    }
    return servers;
}

}  // namespace

XmlLocalQPPolMgr::XmlLocalQPPolMgr()
{
    initializePolicyMap();
}

void XmlLocalQPPolMgr::initializePolicyMap()
{
    // Starting from an empty map makes a repeated call rebuild the same contents.
    m_policyMap.clear();
    for (const PolicyRow& row : policyTable()) {
        // The generator's map is keyed by abbreviation and leaves out the kind, setter and mask,
        // which only the reader needs.
        m_policyMap[row.abbreviation] = LocalPolicySetting{row.element, row.inUpdatePolicy, row.values};
    }
}

// ---- singleton -------------------------------------------------------------------------

long XmlLocalQPPolMgr::createSingletonInstance(XmlLocalQPPolMgr*& out)
{
    // The result is set before the allocation, and new (std::nothrow) returns null instead of
    // throwing, so a failed allocation shows in the pointer and not in result.
    return createInstance(out, IfRegistered::REFUSE, "new XmlLocalQPPolMgr", [](long& result) {
        result = XMLLOCALQPPOLMGR_SUCCESS;
        return new (std::nothrow) XmlLocalQPPolMgr();
    });
}

// ---- location --------------------------------------------------------------------------

long XmlLocalQPPolMgr::getLocalSecurityPolicyDir(std::string& dir) const
{
    // Cleared first, so the caller holds an empty directory on failure and not a stale one.
    dir.clear();
    CInstanceSmartPtr<CStoragePath> storage;
    if (!storage) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<CStoragePath>",
                            CSTORAGEPATH_ERROR_NO_INSTANCE);
        return CSTORAGEPATH_ERROR_NO_INSTANCE;
    }
    dir = storage->GetMainPath();
    return GLOBAL_SUCCESS;
}

// For callers that need no error code: a failure is logged and comes back as an empty string.
std::string XmlLocalQPPolMgr::getLocalSecurityPolicyDir() const
{
    std::string dir;
    long rc = getLocalSecurityPolicyDir(dir);
    if (rc != GLOBAL_SUCCESS) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "XmlLocalQPPolMgr::getLocalSecurityPolicyDir", rc);
        return std::string();
    }
    return dir;
}

// The policy path, or empty (rc set) when the installation directory is unknown. There is
// no fallback to a bare file name: that would read a file from the working directory.
std::string XmlLocalQPPolMgr::policyFilePath(long& rc) const
{
    std::string dir;
    rc = getLocalSecurityPolicyDir(dir);
    if (rc != GLOBAL_SUCCESS || dir.empty()) {
        // A successful call that gave an empty directory is turned into an error, so an empty path
        // comes with a failure code in rc.
        if (rc == GLOBAL_SUCCESS) {
            rc = XMLLOCALQPPOLMGR_ERROR_UNEXPECTED;
        }
        return std::string();
    }
    // The two strings are joined as they are, so the path separator has to be part of one of them.
    return dir + LOCAL_POLICY_FILE_NAME;
}

bool XmlLocalQPPolMgr::LocalPolicyFileExists() const
{
    long rc = 0;
    const std::string path = policyFilePath(rc);
    // An unknown directory gives false, the same answer as an absent file; the code in rc is
    // dropped.
    return !path.empty() && fileExists(path);
}

// ---- loading ---------------------------------------------------------------------------

long XmlLocalQPPolMgr::LoadLocalQuellaportPolicy()
{
    // Reset before anything can fail, so settings from an earlier load do not mix with this one.
    // It cannot wait for the parse, because a missing file returns before the parser runs.
    m_policyInfo.Reset();
    m_loadStatus = XMLLOCALQPPOLMGR_SUCCESS;

    // Shared exit for failures. The record is not reset again, so after a broken parse the
    // restrictive settings go on top of whatever was already read. The code is kept as well as
    // returned, so that GetLocalPolicyInfo can report it later.
    const auto failClosed = [this](long rc) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "The local policy cannot be read; its restrictive settings apply.");
        m_policyInfo.ApplyFailClosed();
        m_loadStatus = rc;
        return rc;
    };

    long rc = 0;
    const std::string path = policyFilePath(rc);
    if (path.empty()) {
        // Whether a policy is installed cannot be told.
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "XmlLocalQPPolMgr::getLocalSecurityPolicyDir", rc);
        return failClosed(rc);
    }

    struct stat st {};
    // lstat looks at the directory entry itself. A symbolic link whose target is gone therefore
    // passes here and fails in the stat below, which applies the restrictive settings. With stat
    // alone it would give ENOENT and look like a machine with no policy.
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return XMLLOCALQPPOLMGR_SUCCESS;  // no policy installed: the defaults stand
        }
        // Saved at once, because the calls that follow may change errno.
        int err = errno;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "lstat", err, "%s: %s", path.c_str(),
                              strerror(err));
        return failClosed(XMLLOCALQPPOLMGR_ERROR_UNEXPECTED);
    }
    // stat follows links, so a link to a regular file is accepted. Directories, devices and pipes
    // are refused before the parser tries to open them.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "stat", XMLLOCALQPPOLMGR_ERROR_UNEXPECTED,
                              "%s is not a regular file", path.c_str());
        return failClosed(XMLLOCALQPPOLMGR_ERROR_UNEXPECTED);
    }

    XmlParser parser(this);
    // The callbacks further down fill m_policyInfo during this call.
    rc = parser.parseFile(path);
    if (rc != GLOBAL_SUCCESS) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "XmlParser::parseFile", rc);
        return failClosed(rc);
    }
    // Unknown elements are skipped without an error, so a well-formed document of another type
    // also parses successfully. Without this test it would pass for a policy that leaves the
    // defaults in place.
    if (!m_sawRoot) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "XmlLocalQPPolMgr::LoadLocalQuellaportPolicy",
                              XMLLOCALQPPOLMGR_ERROR_UNKNOWN, "%s has no %s root element",
                              path.c_str(), LOCAL_POLICY_ROOT);
        return failClosed(XMLLOCALQPPOLMGR_ERROR_UNKNOWN);
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "FIPS mode is %s.",
                  m_policyInfo.UseFIPSMode() ? "enabled" : "disabled");
    return XMLLOCALQPPOLMGR_SUCCESS;
}

long XmlLocalQPPolMgr::GetLocalPolicyInfo(LocalQPPolicyInfo& out) const
{
    // The record is copied out even when the status is a failure. It then holds the restrictive
    // settings, so a caller must not fall back to its own defaults because of the code.
    out = m_policyInfo;
    return m_loadStatus;
}

void XmlLocalQPPolMgr::ResetLocalPolicyInfo()
{
    m_policyInfo.Reset();
    // The status goes back together with the record, so an old failure is not reported for fresh
    // defaults.
    m_loadStatus = XMLLOCALQPPOLMGR_SUCCESS;
}

// ---- reading ---------------------------------------------------------------------------

void XmlLocalQPPolMgr::beginDocument()
{
    // Only parse state is cleared here; the policy record is reset by the loader.
    m_currentElement.clear();
    m_currentText.clear();
    m_inAuthorizedServerList = false;
    m_inUpdatePolicy = false;
    m_sawRoot = false;
    m_sawFirstElement = false;
}

void XmlLocalQPPolMgr::addElement(const std::string& elementName)
{
    // The first element alone decides whether the root is right. A root name that turns up deeper
    // in the document does not count.
    if (!m_sawFirstElement) {
        m_sawFirstElement = true;
        m_sawRoot = (elementName == LOCAL_POLICY_ROOT);
    }
    // A child's start tag drops the text gathered for its parent, so only an element with no
    // children can carry a setting. In <FipsMode>true<x/></FipsMode>, the tag x discards "true"
    // and its end leaves no current element, so FipsMode is not applied.
    m_currentElement.clear();
    m_currentText.clear();
    if (elementName == UPDATE_POLICY) {
        m_inUpdatePolicy = true;
        m_currentElement = elementName;
    } else if (elementName == AUTHORIZED_SERVER_LIST) {
        // The list itself does not become the current element, so text placed directly in it is
        // ignored. Outside UpdatePolicy the flag stays off and the ServerName children are dropped
        // too.
        if (m_inUpdatePolicy) {
            m_inAuthorizedServerList = true;
        }
    } else if (elementName == SERVER_NAME) {
        if (m_inAuthorizedServerList) {
            m_currentElement = elementName;
        }
    } else {
        // The root comes through here as well, which lets addAttribute recognise it by
        // m_currentElement.
        m_currentElement = elementName;
    }
}

void XmlLocalQPPolMgr::setElementValue(const std::string& text)
{
    // A value may arrive in several pieces; it is judged whole at its end tag.
    if (!m_currentElement.empty()) {
        m_currentText.append(text);
    }
}

void XmlLocalQPPolMgr::endElement(const std::string& elementName)
{
    // At the end tag of a container such as UpdatePolicy, a child has already cleared the current
    // element, so nothing is applied.
    if (!m_currentElement.empty() && elementName == m_currentElement) {
        const std::string value = CStringUtils::removeLeadingAndTrailingWhitespaces(m_currentText);
        // An empty or blank element leaves its setting as it was.
        if (!value.empty()) {
            applyElementValue(m_currentElement, value);
        }
    }
    // With no current element, the white space between two siblings is not gathered.
    m_currentElement.clear();
    m_currentText.clear();
    if (elementName == AUTHORIZED_SERVER_LIST) {
        m_inAuthorizedServerList = false;
    } else if (elementName == UPDATE_POLICY) {
        m_inUpdatePolicy = false;
    }
}

void XmlLocalQPPolMgr::applyElementValue(const std::string& element, const std::string& value)
{
    // Handled before the table lookup, which has no row for ServerName.
    if (element == SERVER_NAME) {
        if (!m_inAuthorizedServerList) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s", STRUCTURE_INCORRECT);
            return;
        }
        m_policyInfo.AddToAuthorizedServerList(value);
        return;
    }
    const PolicyRow* row = policyRowOf(element);
    if (row == nullptr) {
        return;  // the root, UpdatePolicy and unknown elements carry no setting
    }
    // The position is checked one way: an update setting outside UpdatePolicy is refused, but a
    // main setting inside it is still applied.
    if (row->inUpdatePolicy && !m_inUpdatePolicy) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s", STRUCTURE_INCORRECT);
        return;
    }
    // A FLAG row calls its setter for false as well as for true, so the file can override a
    // default in either direction.
    switch (row->kind) {
    case PolicyValue::FLAG:
        (m_policyInfo.*row->set)(isTrue(value));
        return;
    case PolicyValue::STORE_MASK:
        // Exclusions only add up; "false" does not lift one made earlier.
        if (isTrue(value)) {
            m_policyInfo.ExcludeCertStores(row->mask);
        }
        return;
    case PolicyValue::TUNNEL_PROTOCOLS:
        // Text that is none of the three words leaves the restriction unchanged.
        if (equalsIgnoringCase(value, "false")) {
            m_policyInfo.RestrictTunnelProtocols(RESTRICT_TUNNEL_PROTOCOL_NONE);
        } else if (equalsIgnoringCase(value, "tls")) {
            m_policyInfo.RestrictTunnelProtocols(RESTRICT_TUNNEL_PROTOCOL_TLS_ONLY);
        } else if (equalsIgnoringCase(value, "ipsec")) {
            m_policyInfo.RestrictTunnelProtocols(RESTRICT_TUNNEL_PROTOCOL_IPSEC_ONLY);
        }
        return;
    case PolicyValue::PREF_CACHING: {
        std::list<RestrictPrefCachingOption> options;
        // A false result does not discard the list: the options that were recognised are still
        // applied below. The generator is stricter and refuses the whole value.
        if (!parsePrefCachingList(value, options)) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "Unknown preference caching restriction in \"%s\" ignored.", value.c_str());
        }
        // "false" names no restriction; it never lifts one the file names.
        for (RestrictPrefCachingOption option : options) {
            if (option != RESTRICT_PREF_CACHING_NONE) {
                m_policyInfo.RestrictPrefCaching(option);
            }
        }
        return;
    }
    case PolicyValue::SERVER_LIST:
        return;  // its servers arrive as ServerName elements
    }
}

bool XmlLocalQPPolMgr::parsePrefCachingList(const std::string& text,
                                            std::list<RestrictPrefCachingOption>& options)
{
    options.clear();
    // Stays true for empty text or bare commas, since blank pieces are skipped. A caller that
    // needs at least one option has to test the list too.
    bool allKnown = true;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string piece = CStringUtils::removeLeadingAndTrailingWhitespaces(text.substr(start, end - start));
        // Advanced before the blank test, because the continue below would otherwise look at the
        // same piece for ever.
        start = end + 1;
        if (piece.empty()) {
            continue;
        }
        bool known = false;
        for (const auto& [option, optionText] : sg_restrictPrefCachingOptionToStrMap) {
            if (equalsIgnoringCase(piece, optionText)) {
                // The option is added in the order of the text, and a repeated one is added again.
                options.push_back(option);
                known = true;
                break;
            }
        }
        allKnown = allKnown && known;
    }
    return allKnown;
}

void XmlLocalQPPolMgr::addAttribute(const std::string& name, const std::string& value)
{
    // Attributes are expected after their element's start and before its first child, while
    // m_currentElement still names that element.
    if (m_currentElement != LOCAL_POLICY_ROOT || name != QP_VERSION_ATTRIBUTE) {
        return;
    }
    m_policyInfo.QPVersion(value);
    // A newer version brings a warning and nothing more; the elements that follow are read as
    // usual.
    if (Version(value, ".,").compare(Version(LOCAL_POLICY_VERSION, ".,")) > 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "The parsed Local Security Policy File version is newer than the current "
                      "Vexlo Morrowline. Unexpected behaviors can result.");
    }
}

// ---- generation ------------------------------------------------------------------------

bool XmlLocalQPPolMgr::valueIsAllowed(const LocalPolicySetting& setting, std::string& value) const
{
    // This covers the preference-caching row, whose text the generator checks separately, and the
    // server list, which is taken as given.
    if (setting.allowedValues.empty()) {
        return true;
    }
    const std::string candidate = CStringUtils::removeLeadingAndTrailingWhitespaces(value);
    for (const auto& allowed : setting.allowedValues) {
        if (equalsIgnoringCase(candidate, allowed)) {
            // The caller's text is replaced by the table's spelling, so "tls" is written as "TLS".
            // On a refusal it is left alone, which keeps the original text for the log.
            value = allowed;
            return true;
        }
    }
    return false;
}

bool XmlLocalQPPolMgr::GenerateLocalPolicy(const char* const* arguments, int count, bool overwrite)
{
    if (arguments == nullptr || count < 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid Arguments");
        return false;
    }
    // An existing file counts as success and stays untouched; the arguments are not even looked
    // at.
    if (!overwrite && LocalPolicyFileExists()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Local Security Policy file already exists and therefore will not be generated");
        return true;
    }

    std::map<std::string, std::string> mainSettings;
    std::map<std::string, std::string> updateSettings;
    for (int i = 0; i < count; ++i) {
        if (arguments[i] == nullptr) {
            continue;
        }
        const std::string argument(arguments[i]);
        // The split is at the first equals sign, so a value may contain more of them.
        const size_t equals = argument.find('=');
        if (equals == std::string::npos) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "ignoring invalid argument %s. Arguments in the form "
                          "policy_abbreviation=value expected",
                          argument.c_str());
            continue;
        }
        // The abbreviation is neither trimmed nor changed in case, so " fm=true" and "FM=true" are
        // both undefined.
        const std::string abbreviation = argument.substr(0, equals);
        std::string value = CStringUtils::removeLeadingAndTrailingWhitespaces(argument.substr(equals + 1));
        // Skipped before it can take the setting's place, so a later argument for the same setting
        // still counts.
        if (value.empty()) {
            continue;
        }
        const auto row = m_policyMap.find(abbreviation);
        if (row == m_policyMap.end()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "ignoring undefined abbreviation %s",
                          abbreviation.c_str());
            continue;
        }
        const LocalPolicySetting& setting = row->second;
        bool allowed = valueIsAllowed(setting, value);
        if (allowed && setting.elementName == RESTRICT_PREFERENCE_CACHING) {
            // Written in the option texts' own spelling so the file reads back the same.
            std::list<RestrictPrefCachingOption> options;
            // One unknown option refuses the whole value. The second test catches a value such as
            // ",", which parses without an unknown piece but names no option.
            allowed = parsePrefCachingList(value, options) && !options.empty();
            if (allowed) {
                // The options came from the same map during the parse, so at() finds each of them.
                value.clear();
                for (RestrictPrefCachingOption option : options) {
                    if (!value.empty()) {
                        value.push_back(',');
                    }
                    value.append(sg_restrictPrefCachingOptionToStrMap.at(option));
                }
            }
        }
        if (!allowed) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s is not an allowed value for policy %s",
                          value.c_str(), setting.elementName.c_str());
            continue;
        }
        // The groups are kept apart because the file nests them differently. For example,
        // "upsu=TRUE" ends up in updateSettings as AllowSoftwareUpdatesFromAnyServer with the
        // value "true".
        auto& target = setting.inUpdatePolicy ? updateSettings : mainSettings;
        auto existing = target.find(setting.elementName);
        // The first accepted value wins: "fm=true" followed by "fm=false" writes true. A refused
        // value never gets this far, so "fm=maybe" followed by "fm=true" also writes true.
        if (existing != target.end() && !existing->second.empty()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "ignoring duplicate policy arg %s. The first value will be used",
                          setting.elementName.c_str());
            continue;
        }
        target[setting.elementName] = value;
    }
    // Reached even when no argument was accepted; the document then has a root with no settings in
    // it.
    return writeLocalPolicy(mainSettings, updateSettings);
}

bool XmlLocalQPPolMgr::writeLocalPolicy(const std::map<std::string, std::string>& mainSettings,
                                        const std::map<std::string, std::string>& updateSettings) const
{
    const std::string dir = getLocalSecurityPolicyDir();
    KVNSaxWriter writer(dir, LOCAL_POLICY_FILE_NAME, LOCAL_POLICY_ROOT);
    // The version attribute written here is the one addAttribute compares when the file is read
    // back.
    const XmlAttributeList rootAttributes = {
        {"xmlns", SOAP_ENCODING_NS},
        {"xmlns:xsi", XSI_NS},
        {"xsi:schemaLocation", std::string(SOAP_ENCODING_NS) + " QuellaportLocalPolicy.xsd"},
        {QP_VERSION_ATTRIBUTE, LOCAL_POLICY_VERSION},
    };
    writer.startDocument(&rootAttributes);
    // Start, text and end must stay together in this order, since the reader applies a value at
    // its end tag.
    const auto writeLeaf = [&writer](const std::string& name, const std::string& text) {
        writer.startElement(name, nullptr);
        writer.characters(text);
        writer.endElement(name);
    };
    // A std::map iterates in key order, so elements come out sorted by name and not in the order
    // of the arguments or of the table.
    for (const auto& [element, text] : mainSettings) {
        writeLeaf(element, text);
    }
    // The container is left out when it would be empty. Its settings must be written between its
    // start and end tags, or the reader refuses them.
    if (!updateSettings.empty()) {
        writer.startElement(UPDATE_POLICY, nullptr);
        for (const auto& [element, text] : updateSettings) {
            if (element == AUTHORIZED_SERVER_LIST) {
                writer.startElement(AUTHORIZED_SERVER_LIST, nullptr);
                // One argument becomes several elements: "upal=a,b" gives two ServerName children,
                // a and b, which the reader adds one at a time.
                for (const auto& server : splitServerList(text)) {
                    writeLeaf(SERVER_NAME, server);
                }
                writer.endElement(AUTHORIZED_SERVER_LIST);
            } else {
                writeLeaf(element, text);
            }
        }
        writer.endElement(UPDATE_POLICY);
    }
    writer.endDocument();
    // This is the one writer call whose result is tested, so it decides whether generation
    // succeeded.
    long rc = writer.writeDocument();
    if (rc != GLOBAL_SUCCESS) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "KVNSaxWriter::writeDocument", rc);
        return false;
    }
    return true;
}
