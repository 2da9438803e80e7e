// Document handler of a preference file: turns the parse events of ".quellaport" or
// ".quellaport_global" into values and controllable preferences of its UserPreferences.
// Values are collected whole and trimmed at their end tags, so files that were
// pretty-printed or edited by hand (indentation, line breaks, text split by comments or
// CDATA) read back with every value. Used on the thread that loads the file, with the
// target's lock held.
#pragma once

#include "prefs/XmlMgr.h"

#include <list>
#include <map>
#include <string>

class UserPreferences;

class XmlPrefMgr : public XmlMgr
{
public:
    explicit XmlPrefMgr(UserPreferences& target);
    ~XmlPrefMgr() override = default;
    XmlPrefMgr(const XmlPrefMgr&) = delete;
    XmlPrefMgr& operator=(const XmlPrefMgr&) = delete;

    void addElement(const std::string& elementName) override;
    void endElement(const std::string& elementName) override;
    void setElementValue(const std::string& text) override;
    void addAttribute(const std::string& name, const std::string& value) override;
    void beginDocument() override;

    // The cache element held markup rather than text (an edited file): the cache must be
    // taken from the raw file text.
    bool cacheHeldElements() const { return m_cacheHeldElements; }

private:
    // An element open inside ControllablePreferences.
    struct OpenPreference
    {
        std::string name;
        std::string text;
        std::map<std::string, std::string> attributes;
        bool added = false;
    };
    void addOpenPreference(OpenPreference& preference);

    UserPreferences& m_target;
    std::string m_currentElement;
    std::list<OpenPreference> m_openPreferences;  // innermost last
    std::list<std::string> m_thumbprints;
    bool m_inControllable = false;
    bool m_inCache = false;
    bool m_inThumbprints = false;
    bool m_cacheHeldElements = false;
    std::string m_cacheText;
    std::map<std::string, std::string> m_elementTexts;
};
