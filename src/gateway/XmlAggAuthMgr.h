// A parsed reply of the secure gateway (a config-auth document as an element tree) with
// the questions the connection manager asks of it. Belongs to the call that builds it.
#pragma once

#include "prefs/XmlHierarchicalMgr.h"

#include <list>
#include <string>

class XmlAggAuthMgr : public XmlHierarchicalMgr
{
public:
    XmlAggAuthMgr() = default;
    // Parses the text at once; the parse status goes to rc.
    XmlAggAuthMgr(long& rc, const std::string& xmlText, bool unused);
    ~XmlAggAuthMgr() override;

    std::string getDocType() const;
    std::string getAggAuthVersion() const;
    XmlHierarchicalElement* getAuthPart() const;
    XmlHierarchicalElement* getConfigPart() const;
    bool isCertRequired() const;
    bool isMultiCertAuthRequired() const;
    std::string getMultiCertStore() const;
    std::list<std::string> getMultiCertHashAlgorithm() const;
    bool isCriticalErrorReceived() const;
    bool isSCEPEnabled() const;
    bool isEnrollNowEnabled() const;
    bool isNoPkgPresent() const;
    std::string getCSPort() const;
    bool isVantlookRequired() const;
    std::string getSessionToken() const;
    std::string getSessionId() const;
    XmlHierarchicalElement* getCustomPart() const;

private:
    XmlHierarchicalElement* rootChild(const std::string& name) const;
    std::string rootAttribute(const std::string& name) const;
};
