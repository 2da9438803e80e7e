// Preference file document handler (see XmlPrefMgr.h).
#include "prefs/XmlPrefMgr.h"

#include "common/CAppLog.h"
#include "common/CStringUtils.h"
#include "common/StatusCodes.h"
#include "vpnapi/PreferenceBase.h"

// Turns the events of one preference file into setter calls on the target and sets aside the
// elements it does not know. addElement picks the state for what follows: capture of an unknown
// subtree, the controllable preferences with their stack of open elements, the selection cache,
// the thumbprint list or a plain value. setElementValue and addAttribute gather into the buffers
// of that state, and endElement trims and delivers. Capture is tested first in these handlers, so
// nothing inside an unknown element reaches the target. beginDocument has to come before each
// parse, as the handlers rely on empty buffers and a depth of zero.
XmlPrefMgr::XmlPrefMgr(UserPreferences& target) : m_target(target) {}

// A parse that stopped midway can leave sections, preferences or captures open, so all parse state
// is dropped. m_keptOpen points into the kept lists emptied here and must be cleared with them.
// Values already set on the target stay.
void XmlPrefMgr::beginDocument()
{
    m_currentElement.clear();
    m_openPreferences.clear();
    m_thumbprints.clear();
    m_inControllable = false;
    m_inCache = false;
    m_inThumbprints = false;
    m_cacheHeldElements = false;
    m_cacheText.clear();
    m_elementTexts.clear();
    m_depth = 0;
    m_unknownCount = 0;
    m_keptRoot.clear();
    m_keptControllable.clear();
    m_dropped.clear();
    m_keptOpen.clear();
}

// The comparison is exact, including case. Thumbprint entries are absent because they sit one
// level deeper, inside their list element.
bool XmlPrefMgr::isKnownRootChild(const std::string& name)
{
    for (const std::string* known :
         {&UserPreferences::DefaultUser, &UserPreferences::DefaultSecondUser, &UserPreferences::DefaultHostName,
          &UserPreferences::DefaultHost, &UserPreferences::DefaultHostAddress, &UserPreferences::DefaultGroup,
          &UserPreferences::ProxyHost, &UserPreferences::ProxyPort, &UserPreferences::SDITokenType,
          &UserPreferences::ClientCertThumbprint, &UserPreferences::MultiClientCertThumbprints,
          &UserPreferences::ServerCertThumbprint, &UserPreferences::HeadendSelectionCache,
          &UserPreferences::ControllablePreferences}) {
        if (name == *known) {
            return true;
        }
    }
    return false;
}

// One record per file for the first unknown element, however many follow (a newer client's
// file may hold thousands): the count is logged once the file is read.
void XmlPrefMgr::noteUnknown(const std::string& name)
{
    if (m_unknownCount++ == 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "XmlPrefMgr::endElement", GLOBAL_ERROR_UNEXPECTED,
                              "Attempt to set undefined preference <%s>.", name.c_str());
    }
}

void XmlPrefMgr::startKept(std::vector<UserPreferences::KeptElement>& list, const std::string& name)
{
    noteUnknown(name);
    list.push_back(UserPreferences::KeptElement{name, {}, {}, {}});
    // The list is not added to while this element is open: the pointer stays valid.
    m_keptOpen.push_back(&list.back());
}

// Runs once per preference, at its first child or at its end tag. The flag is set even for blank
// text, so later text is ignored and the end tag does not try again. The preference must be the
// last one on the stack, because the parent is taken from the entry before it.
void XmlPrefMgr::addOpenPreference(OpenPreference& preference)
{
    preference.added = true;
    const std::string value = CStringUtils::removeLeadingAndTrailingWhitespaces(preference.text);
    if (value.empty()) {
        return;  // nothing to take: the element held only children or nothing at all
    }
    std::string parent;
    // With A and B open and B being added, the parent is A; with A alone it stays empty.
    if (m_openPreferences.size() >= 2) {
        parent = std::prev(m_openPreferences.end(), 2)->name;
    }
    m_target.setControllablePreference(preference.name, value, preference.attributes, parent);
}

void XmlPrefMgr::addElement(const std::string& elementName)
{
    // Captured elements count too, so that endElement, which always steps back, stays in balance.
    ++m_depth;
    if (capturing()) {
        // Growing this vector may move earlier siblings, but those are closed. The pointers in
        // m_keptOpen lead to ancestors, which stay where they are.
        std::vector<UserPreferences::KeptElement>& children = m_keptOpen.back()->children;
        children.push_back(UserPreferences::KeptElement{elementName, {}, {}, {}});
        m_keptOpen.push_back(&children.back());
        return;
    }
    // The root has depth 1, so depth 2 means its direct children.
    if (m_depth == 2 && !isKnownRootChild(elementName)) {
        startKept(m_keptRoot, elementName);
        return;
    }
    // Even an element that will be dropped is captured, which keeps its text and attributes out of
    // the preference around it.
    if (m_inControllable && PreferenceBase::getPreferenceIdFromName(elementName) == UnknownPreference) {
        // A newer client's preference is kept; one below a preference of ours cannot be.
        startKept(m_openPreferences.empty() ? m_keptControllable : m_dropped, elementName);
        return;
    }
    if (elementName == UserPreferences::ControllablePreferences) {
        m_inControllable = true;
        m_openPreferences.clear();
        return;
    }
    if (elementName == UserPreferences::HeadendSelectionCache) {
        m_inCache = true;
        m_cacheText.clear();
        m_cacheHeldElements = false;
        return;
    }
    if (elementName == UserPreferences::MultiClientCertThumbprints) {
        m_inThumbprints = true;
        m_thumbprints.clear();
        return;
    }
    // A cache with child elements is not taken as text: from here on its text is no longer
    // collected and the end tag sets nothing.
    if (m_inCache) {
        m_cacheHeldElements = true;
    }
    m_currentElement = elementName;
    // Outside the controllable section m_currentElement outlives its end tag, so line breaks after
    // an element gather under its name again. Clearing drops them before a second element of that
    // name.
    m_elementTexts[elementName].clear();
    if (m_inControllable) {
        // A parent is added before its first child, with the text it had up to there.
        if (!m_openPreferences.empty() && !m_openPreferences.back().added) {
            addOpenPreference(m_openPreferences.back());
        }
        // Pushed only after the parent was added. Were the child on the stack already, a top-level
        // parent P would find itself one before the end and be passed as its own parent.
        m_openPreferences.push_back(OpenPreference{elementName, {}, {}, false});
    }
}

void XmlPrefMgr::setElementValue(const std::string& text)
{
    if (capturing()) {
        m_keptOpen.back()->text.append(text);
        return;
    }
    if (m_inControllable) {
        // Text between or after child elements is dropped, since the preference was already handed
        // over at its first child.
        if (!m_openPreferences.empty() && !m_openPreferences.back().added) {
            m_openPreferences.back().text.append(text);
        }
        return;
    }
    if (m_inCache && !m_cacheHeldElements) {
        m_cacheText.append(text);
        return;
    }
    if (!m_currentElement.empty()) {
        m_elementTexts[m_currentElement].append(text);
    }
}

void XmlPrefMgr::addAttribute(const std::string& name, const std::string& value)
{
    if (capturing()) {
        m_keptOpen.back()->attributes.emplace_back(name, value);
        return;
    }
    // Attributes of the root, of plain values and of the controllable section's own tag end here,
    // the last because its start tag empties the stack.
    if (!m_inControllable || m_openPreferences.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unknown attribute: name=\"%s\"  value=\"%s\"",
                      name.c_str(), value.c_str());
        return;
    }
    m_openPreferences.back().attributes.emplace(name, value);
}

void XmlPrefMgr::endElement(const std::string& elementName)
{
    if (m_depth > 0) {
        --m_depth;
    }
    if (capturing()) {
        UserPreferences::KeptElement& kept = *m_keptOpen.back();
        // Around children the blanks and line ends are the file's layout (the writer starts
        // every element on a new line), not content; they must not grow with every store.
        if (!kept.children.empty() || kept.text.find_first_not_of(" \t\r\n") == std::string::npos) {
            // A leaf holding " a " keeps its blanks; one holding only blanks becomes empty.
            kept.text = CStringUtils::removeLeadingAndTrailingWhitespaces(kept.text);
        }
        m_keptOpen.pop_back();
        if (!capturing()) {
            // Waits until the outermost unknown element is closed, because open entries may point
            // into this list.
            m_dropped.clear();
        }
        return;
    }
    std::string value;
    auto text = m_elementTexts.find(elementName);
    if (text != m_elementTexts.end()) {
        value = CStringUtils::removeLeadingAndTrailingWhitespaces(text->second);
        m_elementTexts.erase(text);
    }

    if (elementName == UserPreferences::QuellaportPreferences) {
        return;
    }
    if (elementName == UserPreferences::ControllablePreferences) {
        m_inControllable = false;
        m_openPreferences.clear();
        return;
    }
    if (m_inControllable) {
        if (!m_openPreferences.empty()) {
            // True for a preference without children; one with children was added when the first
            // of them started.
            if (!m_openPreferences.back().added) {
                addOpenPreference(m_openPreferences.back());
            }
            m_openPreferences.pop_back();
        }
        m_currentElement = m_openPreferences.empty() ? std::string() : m_openPreferences.back().name;
        return;
    }
    if (elementName == UserPreferences::HeadendSelectionCache) {
        m_inCache = false;
        // A blank cache, or one with elements, leaves the target's value as it was.
        if (!m_cacheHeldElements) {
            const std::string cache = CStringUtils::removeLeadingAndTrailingWhitespaces(m_cacheText);
            if (!cache.empty()) {
                m_target.setAHSCacheXML(cache);
            }
        }
        m_cacheText.clear();
        return;
    }
    // Stops an element inside the cache that is named like a plain value from reaching the setters
    // below.
    if (m_inCache) {
        return;
    }
    if (m_inThumbprints) {
        if (elementName == UserPreferences::MultiClientCertThumbprints) {
            m_inThumbprints = false;
            // Called even when no entry was found. Blank entries are skipped, so A, blank, B gives
            // A and B.
            m_target.setMultiClientCertThumbprints(m_thumbprints);
            m_thumbprints.clear();
        } else if (elementName == UserPreferences::MultiClientCertThumbprintEntry && !value.empty()) {
            m_thumbprints.push_back(value);
        }
        return;
    }

    // Dispatched by the element that ends, so a wrapper element around a value cannot
    // overwrite it with its own (empty) text.
    if (elementName == UserPreferences::DefaultUser) {
        // Unlike controllable preferences, an empty element here still calls its setter, with an
        // empty string.
        m_target.setDefaultUser(value);
    } else if (elementName == UserPreferences::DefaultSecondUser) {
        m_target.setDefaultSecondUser(value);
    } else if (elementName == UserPreferences::DefaultHostName ||
               elementName == UserPreferences::DefaultHost) {
        // Both names feed one setter; if a file has both, the later end tag makes the last call.
        m_target.setDefaultHostName(value);
    } else if (elementName == UserPreferences::DefaultHostAddress) {
        m_target.setDefaultHostAddress(value);
    } else if (elementName == UserPreferences::DefaultGroup) {
        m_target.setDefaultGroup(value);
    } else if (elementName == UserPreferences::ProxyHost) {
        m_target.setProxyHost(value);
    } else if (elementName == UserPreferences::ProxyPort) {
        m_target.setProxyPort(value);
    } else if (elementName == UserPreferences::SDITokenType) {
        m_target.setSDITokenType(m_target.convertSDITokenType(value));
    } else if (elementName == UserPreferences::ClientCertThumbprint) {
        m_target.setClientCertThumbprint(value);
    } else if (elementName == UserPreferences::ServerCertThumbprint) {
        m_target.setServerCertThumbprint(value);
    } else {
        // Unknown children of the root were captured earlier, so this is reached by deeper ones,
        // such as an unknown element inside a plain value, or by a root of another name.
        noteUnknown(elementName);
    }
}
