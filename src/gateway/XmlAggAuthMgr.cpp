// Parsed gateway reply (see XmlAggAuthMgr.h).
#include "gateway/XmlAggAuthMgr.h"

// Answers questions about a gateway reply by searching the element tree that the base class builds
// from the text during construction. Questions about the reply's main parts go through rootChild,
// the others search the descendants by name. A missing element gives null, false or an empty
// result rather than an error, and nothing is cached, so each question searches the tree again.
XmlAggAuthMgr::XmlAggAuthMgr(long& rc, const std::string& xmlText, bool unused)
    : XmlHierarchicalMgr(rc, xmlText, unused, true)
{
}

XmlAggAuthMgr::~XmlAggAuthMgr() = default;

XmlHierarchicalElement* XmlAggAuthMgr::rootChild(const std::string& name) const
{
    return getChild(name, "", "");
}

std::string XmlAggAuthMgr::rootAttribute(const std::string& name) const
{
    // A reply without a root gives an empty string, so getDocType and getAggAuthVersion need no
    // check of their own.
    return m_root ? m_root->getAttribute(name) : std::string();
}

std::string XmlAggAuthMgr::getDocType() const
{
    return rootAttribute("type");
}

std::string XmlAggAuthMgr::getAggAuthVersion() const
{
    return rootAttribute("aggregate-auth-version");
}

XmlHierarchicalElement* XmlAggAuthMgr::getAuthPart() const
{
    return rootChild("auth");
}

XmlHierarchicalElement* XmlAggAuthMgr::getConfigPart() const
{
    return rootChild("config");
}

bool XmlAggAuthMgr::isCertRequired() const
{
    // Presence alone decides; the element's text and attributes are not looked at.
    return rootChild("client-cert-request") != nullptr;
}

bool XmlAggAuthMgr::isMultiCertAuthRequired() const
{
    return rootChild("multiple-client-cert-request") != nullptr;
}

std::string XmlAggAuthMgr::getMultiCertStore() const
{
    const XmlHierarchicalElement* request = rootChild("multiple-client-cert-request");
    return request != nullptr ? request->getAttribute("cert-store") : std::string();
}

std::list<std::string> XmlAggAuthMgr::getMultiCertHashAlgorithm() const
{
    std::list<std::string> algorithms;
    const XmlHierarchicalElement* request = rootChild("multiple-client-cert-request");
    if (request == nullptr) {
        // An absent request and one that names no algorithm both give an empty list;
        // isMultiCertAuthRequired tells them apart.
        return algorithms;
    }
    for (const auto& child : request->m_children) {
        if (child && child->m_name == "hash-algorithm") {
            algorithms.push_back(child->m_value);
        }
    }
    return algorithms;
}

bool XmlAggAuthMgr::isCriticalErrorReceived() const
{
    return rootChild("error") != nullptr;
}

bool XmlAggAuthMgr::isSCEPEnabled() const
{
    const XmlHierarchicalElement* scep = getDescendant("scep", "", "");
    // The match is exact, so "Enabled" counts as off.
    return scep != nullptr && scep->m_value == "enabled";
}

bool XmlAggAuthMgr::isEnrollNowEnabled() const
{
    return getDescendant("enrollnow", "", "") != nullptr;
}

bool XmlAggAuthMgr::isNoPkgPresent() const
{
    return getDescendant("nopkg", "", "") != nullptr;
}

std::string XmlAggAuthMgr::getCSPort() const
{
    return getDescendantValue("csport");
}

bool XmlAggAuthMgr::isVantlookRequired() const
{
    // Decided by the text, not by presence: an element without text counts as not required.
    return !getDescendantValue("vantlook-token").empty();
}

std::string XmlAggAuthMgr::getSessionToken() const
{
    return getDescendantValue("session-token");
}

std::string XmlAggAuthMgr::getSessionId() const
{
    return getDescendantValue("session-id");
}

XmlHierarchicalElement* XmlAggAuthMgr::getCustomPart() const
{
    const XmlHierarchicalElement* opaque = getDescendant("opaque", "", "");
    // Searched only below the opaque element found above, so a custom-attr elsewhere is not
    // returned.
    return opaque != nullptr ? opaque->getDescendant("custom-attr", "", "") : nullptr;
}
