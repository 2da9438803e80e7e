// Fuzz target: the gateway's custom attributes as they arrive, inside the configuration of a
// complete document. Input: the gateway's reply. The reply is read by the aggregate-auth
// dialogue (the post-tunnel attributes are dropped or kept, by the input's length), and
// every query of the custom attributes runs on what it kept; the answers keep their rules.
#include "gateway/AggAuth.h"
#include "gateway/CCustomAttributes.h"
#include "gateway/XmlAggAuthMgr.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    AggAuth aggAuth;
    XmlAggAuthMgr reply;
    const bool dropPostTunnel = (size & 1) != 0;
    (void)aggAuth.processXML(text, reply, dropPostTunnel);
    const XmlHierarchicalElement* custom = aggAuth.getCustomPart();
    if (custom == nullptr) {
        return 0;
    }
    const CCustomAttributes attributes(*custom);
    if (dropPostTunnel) {
        // The attributes that belong to the tunnel never stay with the client.
        std::list<std::string> postTunnel;
        CCustomAttributes::GetPostTunnelCustomAttributes(postTunnel);
        for (const std::string& name : postTunnel) {
            if (custom->findChildElement(name, "", "") != nullptr) {
                __builtin_trap();
            }
        }
    }
    unsigned int timeout = 12345;
    if (attributes.IsDeferredUpdateAutoDismissEnabled(timeout) && timeout > 300) {
        __builtin_trap();
    }
    if (attributes.GetDeferredUpdateMinimumVersion().empty() ||
        attributes.GetComplianceModuleDeferredUpdateMinimumVersion().empty()) {
        __builtin_trap();  // an empty text falls back to the default version
    }
    for (const std::string& blob : attributes.GetPerAppPolicyBlob()) {
        if (blob.find('\n') != std::string::npos) {
            __builtin_trap();
        }
    }
    (void)attributes.IsDeferredUpdateAllowed();
    (void)attributes.IsComplianceModuleDeferredUpdateAllowed();
    (void)attributes.DeferUpdateOnAutoDismiss();
    (void)attributes.IsSkipUpdateOnUnsupportedOS();
    (void)attributes.IsCircumventHostFiltering();
    (void)attributes.IsTunnelFromAnySource();
    (void)attributes.IsSkipDhcpServerRoute();
    (void)attributes.IsDSCPPreservationAllowed();
    (void)attributes.GetDynamicSplitExcludeDomains();
    (void)attributes.GetDynamicSplitIncludeDomains();
    (void)attributes.GetSplitDnsExcludeDomains();
    (void)attributes.IsMgmtTunnelAllAllowed();
    (void)attributes.IsTunnelOptimizationsEnabled();
    (void)attributes.IsOMtuCachingEnabled();
    (void)attributes.BypassVirtualSubnetsOnly(ADDR_FAMILY_IPV4);
    (void)attributes.BypassVirtualSubnetsOnly(ADDR_FAMILY_IPV6);
    (void)attributes.UseLocalProfileAsAlternative();
    (void)attributes.isValidAttribute(text);
    return 0;
}
