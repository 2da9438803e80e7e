// The gateway's configuration cookie split into its named entries: package base address,
// profile address and hash, localisation address, certificate hashes and the optional
// modules. The text is "name:value" pairs joined by "&"; the whole text and each value may
// be in double quotes, and values may be %-escaped. The connection manager builds one,
// parses the cookie once and reads the entries it needs, all on its own thread.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

enum KVN_CFG_COOKIE_NAME : uint32_t {
    KVN_CFG_COOKIE_P = 0,
    KVN_CFG_COOKIE_M = 1,   // optional modules
    KVN_CFG_COOKIE_BU = 2,  // base URI of the packages
    KVN_CFG_COOKIE_FU = 3,  // profile URI
    KVN_CFG_COOKIE_FH = 4,  // profile hash
    KVN_CFG_COOKIE_IU = 5,
    KVN_CFG_COOKIE_CH = 6,  // client certificate hash
    KVN_CFG_COOKIE_SH = 7,  // server certificate hash
    KVN_CFG_COOKIE_LU = 8,  // localisation URI
    KVN_CFG_COOKIE_LH = 9,
};

class CConfigCookie
{
public:
    CConfigCookie();
    ~CConfigCookie();

    // GLOBAL_ERROR_BAD_PARAMETER for an empty text, else 0: broken entries are logged and
    // skipped, unknown names ignored. A second parse adds to what the first stored.
    long ParseConfigCookie(const std::string& cookie);
    // The decoded value, empty when the cookie did not carry the name.
    std::string GetCfgCookieValue(KVN_CFG_COOKIE_NAME name) const;
    // True when the module list holds the name or its alias ("sbl" is also "quarnel").
    bool HasModule(const std::string& name) const;

    // Decodes %XX escapes in place; GLOBAL_ERROR_BAD_PARAMETER (value unchanged) for a "%"
    // not followed by two hex digits. A decoded zero byte ends the text.
    static long UnescapeCookie(std::string& value);
    static void StripSurroundingQuotes(std::string& value);
    // Appends the names of a list split at "," and " ".
    void SetModuleList(const std::string& list);

    const std::string& GetCookieText() const { return m_cookieText; }
    const std::list<std::string>& GetModuleList() const { return m_moduleList; }

private:
    std::string m_cookieText;
    std::list<std::string> m_moduleList;
    std::map<std::string, KVN_CFG_COOKIE_NAME> m_nameMap;
    std::map<KVN_CFG_COOKIE_NAME, std::string> m_valueMap;
};
