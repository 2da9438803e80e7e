// An HTTP response head: the header fields plus the status line's version token and
// status-code text, with the questions the gateway dialogue asks of a response (status
// classes with "x" wildcards, cookies, redirect target, proxy challenges, content type,
// whether the responder is a gateway of this system). Parses, does no I/O, never logs.
// An object belongs to the thread of the transport that fills it.
#pragma once

#include "gateway/CHttpHeader.h"

#include <list>
#include <string>

class CHttpHeaderResponse : public CHttpHeader
{
public:
    CHttpHeaderResponse() = default;
    ~CHttpHeaderResponse() override;

    // Parses the status line and the fields. False for an empty text, or a status line
    // without a version token or a code; then nothing held changes.
    bool set(std::string_view text);

    const std::string& getVersion() const { return m_version; }
    const std::string& getResponseCode() const { return m_responseCode; }
    void setResponseCode(const std::string& code) { m_responseCode = code; }

    std::string getHttpVersionFromLine(std::string line) const;
    std::string getHttpResponseCodeFromLine(std::string line) const;

    // Same length as the code, and each pattern character is 'x' or equals the code's.
    bool isResponseCode(const std::string& pattern) const;
    bool isRedirect() const { return isResponseCode("3xx"); }
    bool isRedirectFound() const { return isResponseCode("302"); }
    bool isNotFound() const { return isResponseCode("404"); }
    bool isOk() const { return isResponseCode("200"); }
    bool isProxyAuthRequest() const;

    std::list<std::string> getCookies() const { return getFieldValues("Set-cookie"); }
    uint32_t getCookieCount() const { return getFieldCount("Set-cookie"); }
    std::string getLocation() const { return getFieldValueUnique("Location"); }

    // The proxy-challenge answers are empty unless this is a 407 with a challenge.
    std::list<std::string> getProxyAuthStrings() const;
    std::list<std::string> getProxyAuthSchemes() const;
    std::string getProxyAuthParams(const std::string& scheme) const;
    std::string getProxyAuthRealm(const std::string& scheme) const;

    uint32_t getGenericFieldCount(const std::string& name) const { return getFieldCount(name); }
    std::string getUniqueGenericFieldValue(const std::string& name) const
    {
        return getFieldValueUnique(name);
    }

    // Content-type tests compare bytes exactly and are false unless exactly one
    // Content-Type field is present.
    std::string getContentType() const { return getFieldValueUnique("Content-Type"); }
    bool isContentTypeText() const;
    bool isContentTypeHTML() const;
    bool isContentTypeXML() const;
    bool isContentTypePLAINTEXT() const;
    bool isContentTypePKCS12() const;

    // Exactly one version header of this system's gateways, or else exactly one
    // aggregate-auth header.
    bool hasVexloHeader() const;

private:
    bool contentTypeContains(const char* needle) const;

    std::string m_version;
    std::string m_responseCode;
};
