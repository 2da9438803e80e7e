// Gateway custom attributes (see CCustomAttributes.h).
#include "gateway/CCustomAttributes.h"

#include "common/CAppLog.h"

#include <algorithm>
#include <sstream>

// Keeps its own copy of the attribute element and answers typed queries from it. Construction
// copies the element, fills the list of known names and then logs each child against that list, so
// the order of the three steps matters. The queries look children up by name on every call, mostly
// through flag, flagDefaultTrue and text, which differ in what a missing or odd value means. The
// known names affect logging only; no query consults them.
CCustomAttributes::CCustomAttributes(const XmlHierarchicalElement& element)
{
    m_element = element;
    initialize();
    checkCustomAttributes();
}

void CCustomAttributes::initialize()
{
    // A new attribute needs its name here as well as its query; without it the query still works,
    // but the log reports the attribute as ignored. Assigning replaces the list, so calling this
    // again adds no duplicates.
    m_knownNames = {
        "DeferredUpdateAllowed",
        "DeferredUpdateMinimumVersion",
        "DeferredUpdateAllowed_ComplianceModule",
        "DeferredUpdateMinimumVersion_ComplianceModule",
        "DeferredUpdateDismissTimeout",
        "DeferredUpdateDismissResponse",
        "SkipUpdateOnUnsupportedOS",
        "circumvent-host-filtering",
        "tunnel-from-any-source",
        "no-dhcp-server-route",
        "DSCPPreservationAllowed",
        "dynamic-split-exclude-domains",
        "dynamic-split-include-domains",
        "split-dns-exclude-domains",
        "perapp",
        "ManagementTunnelAllAllowed",
        "TunnelOptimizationsEnabled",
        "OMtuCachingEnabled",
        "BypassVirtualSubnetsOnlyV4",
        "BypassVirtualSubnetsOnlyV6",
        "UseLocalProfileAsAlternative",
    };
}

void CCustomAttributes::checkCustomAttributes() const
{
    for (const auto& child : m_element.m_children) {
        if (!child) {
            continue;
        }
        if (isValidAttribute(child->m_name)) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Found custom attribute %s=%s",
                          child->m_name.c_str(), child->m_value.c_str());
        } else {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Ignoring unknown custom attribute %s=%s",
                          child->m_name.c_str(), child->m_value.c_str());
        }
    }
}

bool CCustomAttributes::isValidAttribute(const std::string& name) const
{
    return std::find(m_knownNames.begin(), m_knownNames.end(), name) != m_knownNames.end();
}

// Replaces whatever names held. The array is a hand-kept subset of the known names, leaving out
// the update settings, TunnelOptimizationsEnabled and UseLocalProfileAsAlternative, so a new
// tunnel attribute has to be added in both places.
void CCustomAttributes::GetPostTunnelCustomAttributes(std::list<std::string>& names)
{
    static const char* const szPostTunnelCustAttrArr[] = {
        "circumvent-host-filtering",
        "tunnel-from-any-source",
        "no-dhcp-server-route",
        "DSCPPreservationAllowed",
        "dynamic-split-exclude-domains",
        "dynamic-split-include-domains",
        "split-dns-exclude-domains",
        "perapp",
        "ManagementTunnelAllAllowed",
        "OMtuCachingEnabled",
        "BypassVirtualSubnetsOnlyV4",
        "BypassVirtualSubnetsOnlyV6",
    };
    names.assign(std::begin(szPostTunnelCustAttrArr), std::end(szPostTunnelCustAttrArr));
}

// The result points into m_element, so it must not outlive this object.
const XmlHierarchicalElement* CCustomAttributes::attribute(const std::string& name) const
{
    return m_element.findChildElement(name, "", "");
}

// Only the exact text "true" counts; "True", "1" or an empty value read as false, just like a
// missing attribute.
bool CCustomAttributes::flag(const std::string& name) const
{
    const XmlHierarchicalElement* child = attribute(name);
    return child != nullptr && child->m_value == "true";
}

// Only a missing attribute gives the default. One that is present with anything but "true", even
// an empty value, reads as false.
bool CCustomAttributes::flagDefaultTrue(const std::string& name) const
{
    const XmlHierarchicalElement* child = attribute(name);
    return child == nullptr || child->m_value == "true";
}

// An attribute that is present but empty gets the fallback, the same as a missing one.
std::string CCustomAttributes::text(const std::string& name, const std::string& fallback) const
{
    const XmlHierarchicalElement* child = attribute(name);
    return child != nullptr && !child->m_value.empty() ? child->m_value : fallback;
}

bool CCustomAttributes::IsDeferredUpdateAllowed() const
{
    return flag("DeferredUpdateAllowed");
}

std::string CCustomAttributes::GetDeferredUpdateMinimumVersion() const
{
    return text("DeferredUpdateMinimumVersion", "0.0.0");
}

bool CCustomAttributes::IsComplianceModuleDeferredUpdateAllowed() const
{
    return flag("DeferredUpdateAllowed_ComplianceModule");
}

std::string CCustomAttributes::GetComplianceModuleDeferredUpdateMinimumVersion() const
{
    return text("DeferredUpdateMinimumVersion_ComplianceModule", "0.0.0.0");
}

// Returns true only for a whole number from 0 to 300, and leaves timeoutSeconds untouched
// otherwise. Zero is accepted, so callers must expect a timeout of 0.
bool CCustomAttributes::IsDeferredUpdateAutoDismissEnabled(unsigned int& timeoutSeconds) const
{
    const XmlHierarchicalElement* child = attribute("DeferredUpdateDismissTimeout");
    if (child == nullptr) {
        return false;
    }
    std::istringstream stream(child->m_value, std::ios_base::in);
    int value = -1;
    // "120" leaves just the end-of-file bit set. "120s" and "120 " stop early with no bit set,
    // while an empty or overflowing value also sets the fail bit. The cast turns -5 into a huge
    // unsigned number, so the one upper bound rejects negatives too.
    stream >> value;
    // Only a whole decimal integer reads to exactly end-of-file.
    if (stream.rdstate() != std::ios_base::eofbit || static_cast<unsigned int>(value) > 300U) {
        return false;
    }
    timeoutSeconds = static_cast<unsigned int>(value);
    return true;
}

// Any value other than "defer", or no attribute at all, gives false.
bool CCustomAttributes::DeferUpdateOnAutoDismiss() const
{
    const XmlHierarchicalElement* child = attribute("DeferredUpdateDismissResponse");
    return child != nullptr && child->m_value == "defer";
}

bool CCustomAttributes::IsSkipUpdateOnUnsupportedOS() const
{
    const XmlHierarchicalElement* child = attribute("SkipUpdateOnUnsupportedOS");
    // Unlike flagDefaultTrue, only the exact text "false" switches this off; an empty or
    // unrecognised value leaves it on.
    return child == nullptr || child->m_value != "false";
}

bool CCustomAttributes::IsCircumventHostFiltering() const
{
    return flag("circumvent-host-filtering");
}

bool CCustomAttributes::IsTunnelFromAnySource() const
{
    return flag("tunnel-from-any-source");
}

bool CCustomAttributes::IsSkipDhcpServerRoute() const
{
    return flag("no-dhcp-server-route");
}

// On unless the gateway sends the attribute with a value other than "true".
bool CCustomAttributes::IsDSCPPreservationAllowed() const
{
    return flagDefaultTrue("DSCPPreservationAllowed");
}

std::string CCustomAttributes::GetDynamicSplitExcludeDomains() const
{
    return text("dynamic-split-exclude-domains", "");
}

std::string CCustomAttributes::GetDynamicSplitIncludeDomains() const
{
    return text("dynamic-split-include-domains", "");
}

std::string CCustomAttributes::GetSplitDnsExcludeDomains() const
{
    return text("split-dns-exclude-domains", "");
}

// Walks all the children instead of using attribute(), because perapp may occur several times and
// attribute() gives only the first. The blobs keep document order, and an empty child adds an
// empty string.
std::vector<std::string> CCustomAttributes::GetPerAppPolicyBlob() const
{
    std::vector<std::string> blobs;
    for (const auto& child : m_element.m_children) {
        if (child && child->m_name == "perapp") {
            std::string value = child->m_value;
            // Joins a value wrapped over several lines. Only line feeds go; carriage returns and
            // spaces stay. It edits a copy, so m_element keeps the original text.
            value.erase(std::remove(value.begin(), value.end(), '\n'), value.end());
            blobs.push_back(std::move(value));
        }
    }
    return blobs;
}

bool CCustomAttributes::IsMgmtTunnelAllAllowed() const
{
    return flag("ManagementTunnelAllAllowed");
}

bool CCustomAttributes::IsTunnelOptimizationsEnabled() const
{
    return flagDefaultTrue("TunnelOptimizationsEnabled");
}

bool CCustomAttributes::IsOMtuCachingEnabled() const
{
    return flag("OMtuCachingEnabled");
}

bool CCustomAttributes::BypassVirtualSubnetsOnly(ADDR_FAMILY family) const
{
    // ADDR_FAMILY_ANY is answered from the V6 attribute alone, without reading the V4 one. Every
    // family other than IPv6 and ANY uses V4.
    const bool v6 = family == ADDR_FAMILY_IPV6 || family == ADDR_FAMILY_ANY;
    return flag(v6 ? "BypassVirtualSubnetsOnlyV6" : "BypassVirtualSubnetsOnlyV4");
}

bool CCustomAttributes::UseLocalProfileAsAlternative() const
{
    return flag("UseLocalProfileAsAlternative");
}
