// Document handler of a preference file: turns the parse events of ".quellaport" or
// ".quellaport_global" into values and controllable preferences of its UserPreferences.
// Values are collected whole and trimmed at their end tags, so files that were
// pretty-printed or edited by hand (indentation, line breaks, text split by comments or
// CDATA) read back with every value. An element this client does not know (a child of the
// root or a top-level controllable preference, written by a newer client) is kept whole,
// to be written back; the first is logged, and how many there were. Used on the thread
// that loads the file, with the target's lock held.
#pragma once

#include "prefs/UserPreferences.h"
#include "prefs/XmlMgr.h"

#include <list>
#include <map>
#include <string>
#include <vector>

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
    // The unknown elements kept, and how many unknown elements there were.
    std::vector<UserPreferences::KeptElement>& keptRoot() { return m_keptRoot; }
    std::vector<UserPreferences::KeptElement>& keptControllable() { return m_keptControllable; }
    size_t unknownCount() const { return m_unknownCount; }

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
    bool capturing() const { return !m_keptOpen.empty(); }
    // Starts keeping an unknown element (and what it holds) in list.
    void startKept(std::vector<UserPreferences::KeptElement>& list, const std::string& name);
    void noteUnknown(const std::string& name);
    static bool isKnownRootChild(const std::string& name);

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
    unsigned int m_depth = 0;  // open elements, the root included
    size_t m_unknownCount = 0;
    std::vector<UserPreferences::KeptElement> m_keptRoot;
    std::vector<UserPreferences::KeptElement> m_keptControllable;
    std::vector<UserPreferences::KeptElement> m_dropped;  // unknown below a known preference
    std::vector<UserPreferences::KeptElement*> m_keptOpen;  // the kept element open, innermost last
};
