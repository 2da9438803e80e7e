// Typed reader of the gateway's custom attributes: a copy of the custom-attr element of
// the configuration, one child per attribute (name = attribute, text = value), with one
// query per attribute the client understands and its default. Built once per tunnel
// hand-over and only read afterwards, on the thread that built it.
#pragma once

#include "net/CIPAddr.h"
#include "prefs/XmlHierarchicalElement.h"

#include <list>
#include <string>
#include <vector>

class CCustomAttributes
{
public:
    explicit CCustomAttributes(const XmlHierarchicalElement& element);

    void initialize();
    // Logs every child as found or ignored.
    void checkCustomAttributes() const;
    bool isValidAttribute(const std::string& name) const;
    // The attributes that belong to the tunnel rather than to the client.
    static void GetPostTunnelCustomAttributes(std::list<std::string>& names);

    bool IsDeferredUpdateAllowed() const;
    std::string GetDeferredUpdateMinimumVersion() const;
    bool IsComplianceModuleDeferredUpdateAllowed() const;
    std::string GetComplianceModuleDeferredUpdateMinimumVersion() const;
    bool IsDeferredUpdateAutoDismissEnabled(unsigned int& timeoutSeconds) const;
    bool DeferUpdateOnAutoDismiss() const;
    bool IsSkipUpdateOnUnsupportedOS() const;
    bool IsCircumventHostFiltering() const;
    bool IsTunnelFromAnySource() const;
    bool IsSkipDhcpServerRoute() const;
    bool IsDSCPPreservationAllowed() const;
    std::string GetDynamicSplitExcludeDomains() const;
    std::string GetDynamicSplitIncludeDomains() const;
    std::string GetSplitDnsExcludeDomains() const;
    std::vector<std::string> GetPerAppPolicyBlob() const;
    bool IsMgmtTunnelAllAllowed() const;
    bool IsTunnelOptimizationsEnabled() const;
    bool IsOMtuCachingEnabled() const;
    bool BypassVirtualSubnetsOnly(ADDR_FAMILY family) const;
    bool UseLocalProfileAsAlternative() const;

private:
    // The first direct child of that name, or null.
    const XmlHierarchicalElement* attribute(const std::string& name) const;
    bool flag(const std::string& name) const;
    bool flagDefaultTrue(const std::string& name) const;
    std::string text(const std::string& name, const std::string& fallback) const;

    XmlHierarchicalElement m_element{""};
    std::list<std::string> m_knownNames;
};
