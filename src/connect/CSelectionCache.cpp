// The headend-selection cache; see CSelectionCache.h.
#include "connect/CSelectionCache.h"

#include "common/CAppLog.h"
#include "common/CInstanceSmartPtr.h"
#include "common/CStringUtils.h"
#include "common/SysUtils.h"
#include "connect/XmlAHSMgr.h"
#include "net/CNetInterface.h"
#include "prefs/KVNSaxWriter.h"
#include "prefs/LocalQPPolicyInfo.h"
#include "prefs/PreferenceMgr.h"
#include "prefs/UserPreferences.h"
#include "prefs/XmlParser.h"

#include <algorithm>
#include <atomic>

// Keeps earlier gateway selection results in a map from network keys to entries and mirrors that
// map as XML text in the global preference record. Construction loads the settings, then replays
// the stored text into the map, then works out the keys of the present network; lookups and stores
// depend on all three. A lookup compares the current keys with the pieces of each stored key,
// while a new result goes into the map first and from there into the record. The two process-wide
// overrides are read at the time of use, so a sources override affects only instances made after
// it is set.
template class CRefCountedSingleton<CSelectionCache, SELECTIONCACHE_COMPONENT>;

namespace {

// Only the pointer is atomic. The object it points to is not owned here and has to stay alive for
// as long as an instance may be made with it.
std::atomic<const NetInterfaceSources*> g_sourcesOverride{nullptr};
std::atomic<CSelectionCache::Clock> g_clockOverride{nullptr};

constexpr uint64_t kSecondsPerDay = 86400;

// Whether the local policy restricts caching the selection; a policy that cannot be read
// restricts it.
bool cachingRestricted(PreferenceMgr& mgr)
{
    LocalQPPolicyInfo policy;
    const long rc = mgr.getLocalPolicyInfo(policy);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getLocalPolicyInfo",
                            SELECTIONCACHE_ERROR_UNABLE_TO_READ_LOCAL_POLICY);
        return true;
    }
    const std::vector<bool> restrictions = policy.RestrictPrefCaching();
    // The option's value is used as an index. An option beyond the end of the vector counts as not
    // set, so a short or empty list restricts nothing and is never read out of range.
    const auto isSet = [&](int option) {
        return static_cast<size_t>(option) < restrictions.size() && restrictions[static_cast<size_t>(option)];
    };
    return isSet(RESTRICT_PREF_CACHING_AUTOMATIC_SERVER_SELECTION) || isSet(RESTRICT_PREF_CACHING_ALL);
}

}  // namespace

long CSelectionCache::createSingletonInstance(CSelectionCache*& out)
{
    return createInstance(out, IfRegistered::REFUSE, "CSelectionCache::CSelectionCache",
                          [](long& result) { return new (std::nothrow) CSelectionCache(result); });
}

// A constructor cannot return a code, so failure travels through result. Unreadable preferences
// are a failure; a network without keys is not, and leaves an instance that misses every lookup.
CSelectionCache::CSelectionCache(long& result)
{
    result = 0;
    // The settings must be loaded before the stored text is read, because each entry read passes
    // through expired(), which needs cacheLifetimeDays.
    CAHSSettings().GetSettings(m_settings);
    const long rc = buildCacheFromPrefs();
    if (rc != 0) {
        result = SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
        return;
    }
    // A network without DNS data gets no keys: nothing is found or stored on it.
    (void)calculateKey(m_currentKeys);
}

void CSelectionCache::setNetInterfaceSourcesOverride(const NetInterfaceSources* sources)
{
    g_sourcesOverride.store(sources);
}

void CSelectionCache::setClockOverride(Clock clock)
{
    g_clockOverride.store(clock);
}

uint64_t CSelectionCache::now()
{
    const Clock clock = g_clockOverride.load();
    if (clock != nullptr) return clock();
    const time_t seconds = GetCurrentTimeSeconds();
    // A failed or negative system time becomes 0 instead of wrapping to a huge unsigned value,
    // which would make every entry look expired.
    return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

long CSelectionCache::buildCacheFromPrefs()
{
    CInstanceSmartPtr<PreferenceMgr> mgr;
    if (!mgr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
    }
    std::shared_ptr<UserPreferences> global;
    const long rc = mgr->getParsedPreferenceFile(GlobalPreferenceScope, global);
    if (rc != 0 || global == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getParsedPreferenceFile", rc);
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
    }
    const std::string stored = global->getAHSCacheXML();
    if (cachingRestricted(*mgr)) {
        if (!stored.empty()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                          "Local policy setting restricts using automatic headend selection cache information.");
        }
        // Success with an empty map: the policy turns the cache off without failing construction.
        // The stored text is left alone here; updateCache() blanks it on the next write.
        return 0;
    }
    if (stored.empty()) {
        return 0;
    }
    // The reader has to call the overload that takes a key. The one without a key would file every
    // stored entry under the current network and write the preferences back while they are still
    // being read.
    XmlAHSMgr reader([this](const CCacheEntry& entry, const std::string& key) { return AddEntry(entry, key); });
    XmlParser parser(&reader);
    // The stored text is a row of SelectionEntry elements without a common root, as cacheText()
    // writes it, so a root is put around it to make it a well-formed document.
    const long parseRc = parser.parseXml("<HeadendSelectionCache>" + stored + "</HeadendSelectionCache>");
    if (parseRc != 0) {
        // What was read before the fault is not trusted either; the next write replaces the text.
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "XmlParser::parseXml", GLOBAL_ERROR_UNEXPECTED, "%s",
                              "Unable to parse OGS cache xml");
        m_entries.clear();
    }
    return 0;
}

void CSelectionCache::keysFromInterfaces(const std::vector<CNetInterfaceBase::CInterfaceInfo>& interfaces,
                                         std::vector<std::string>& keys)
{
    for (const auto& entry : interfaces) {
        for (const CIPAddr& server : entry.m_dnsServers) {
            if (server.IsIPv6SiteLocalAddress()) continue;
            // With domain "corp" and servers S1 and S2 this gives "corp|S1" and "corp|S2". The bar
            // is there even when the domain is empty, so a key made here is never an empty string.
            keys.push_back(entry.m_dnsDomain + "|" + server.getIPAddrStr());
        }
    }
}

long CSelectionCache::calculateKey(std::vector<std::string>& keys)
{
    long rc = 0;
    const NetInterfaceSources* sources = g_sourcesOverride.load();
    CNetInterface network = sources != nullptr ? CNetInterface(rc, *sources) : CNetInterface(rc);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNetInterface", rc);
        return SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO;
    }
    std::vector<CNetInterfaceBase::CInterfaceInfo> interfaces;
    rc = network.EnumerateInterfaces(interfaces, true, true, false);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNetInterface::EnumerateInterfaces", rc);
        return SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO;
    }
    keysFromInterfaces(interfaces, keys);
    // No keys counts as an error even though the enumeration worked, because without a key an
    // entry could be neither stored nor found.
    return keys.empty() ? SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO : 0;
}

void CSelectionCache::splitString(const std::string& text, char separator, std::vector<std::string>& out)
{
    size_t start = 0;
    // Each search starts just behind the last separator. "a;b;c" gives "a" and "b", and "a;;"
    // gives "a" and an empty piece; text without a separator gives nothing.
    for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::string CSelectionCache::buildStoredKey(const std::vector<std::string>& keys)
{
    std::string stored;
    std::vector<std::string> taken;
    for (const std::string& key : keys) {
        if (key.empty() || std::find(taken.begin(), taken.end(), key) != taken.end()) continue;
        taken.push_back(key);
        // Each new key is put in front. The keys A, B, A first give "A;", then "B;A;", and the
        // second A is skipped. The closing ";" matters, since splitString() only returns pieces
        // that a separator follows.
        stored = key + ";" + stored;
    }
    return stored;
}

bool CSelectionCache::sameCandidates(const std::string& current, const std::string& stored)
{
    std::vector<std::string> a;
    std::vector<std::string> b;
    splitString(current, ';', a);
    splitString(stored, ';', b);
    // Only the current text is lowered. The stored one is compared as it stands, so a stored name
    // with capitals does not match.
    for (std::string& item : a) {
        item = CStringUtils::toLower(item);
    }
    for (auto* list : {&a, &b}) {
        list->erase(std::unique(list->begin(), list->end()), list->end());
        std::sort(list->begin(), list->end());
    }
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

bool CSelectionCache::expired(const CCacheEntry& entry) const
{
    // The timestamp is the time of storing, and the lifetime is added at each check, so a changed
    // setting also applies to old entries. With 14 days the limit is 1209600 seconds after the
    // timestamp; an entry exactly that old still holds, and one second later it is expired.
    return entry.GetTimestamp() + static_cast<uint64_t>(m_settings.cacheLifetimeDays) * kSecondsPerDay < now();
}

bool CSelectionCache::IsInCache(const std::string& knownHeadends, CCacheEntry& entry)
{
    if (m_currentKeys.empty()) return false;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        std::vector<std::string> pieces;
        splitString(it->first, ';', pieces);
        // One shared piece is enough, so an entry stored under "B;A;" is still found when only A
        // is among the current keys. Pieces are compared whole, never as substrings.
        const bool ours = std::any_of(pieces.begin(), pieces.end(), [&](const std::string& piece) {
            return std::find(m_currentKeys.begin(), m_currentKeys.end(), piece) != m_currentKeys.end();
        });
        if (!ours) {
            ++it;
            continue;
        }
        if (expired(it->second)) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS cache entry expired; removed.");
            // erase() returns the next valid iterator, which is why the loop has no increment of
            // its own. Only the map changes here; the stored text keeps the entry until
            // updateCache() runs.
            it = m_entries.erase(it);
            continue;
        }
        if (!sameCandidates(knownHeadends, it->second.GetKnownHeadends())) {
            // Measured for other gateways: kept for them, the search goes on.
            ++it;
            continue;
        }
        // The caller gets its own copy of the first match in map order; entry is left untouched on
        // a miss.
        entry = it->second;
        return true;
    }
    return false;
}

long CSelectionCache::AddEntry(const CCacheEntry& entry)
{
    if (m_currentKeys.empty()) {
        return SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO;
    }
    const long rc = AddEntry(entry, buildStoredKey(m_currentKeys));
    if (rc != 0) return rc;
    // The map already holds the result at this point, so a failure returned from here means that
    // the preference record was not updated, not that the entry was lost for this instance.
    return updateCache();
}

long CSelectionCache::AddEntry(const CCacheEntry& entry, const std::string& key)
{
    CCacheEntry stored = entry;
    // A time of 0 marks a fresh result, which is stamped now. Entries read back from the
    // preferences keep their old time, so reloading them does not extend their life.
    if (stored.GetTimestamp() != 0) {
        if (expired(stored)) return SELECTIONCACHE_ERROR_CACHE_ENTRY_HAS_EXPIRED;
    } else {
        stored.SetTimestamp(now());
    }
    // An entry already stored under exactly this key is replaced.
    m_entries[key] = stored;
    return 0;
}

void CSelectionCache::storeAttribute(SaxWriterIfc& writer, const std::string& name, const std::string& value)
{
    writer.startElement(name, nullptr);
    writer.characters(value);
    writer.endElement(name);
}

std::string CSelectionCache::cacheText() const
{
    return cacheText(m_entries);
}

std::string CSelectionCache::cacheText(const std::map<std::string, CCacheEntry>& entries)
{
    KVNSaxWriter writer("", "", "");
    for (const auto& [key, entry] : entries) {
        // An empty key splits into no pieces, so no lookup could ever find such an entry again.
        if (key.empty()) continue;
        writer.startElement("SelectionEntry", nullptr);
        storeAttribute(writer, "DNS", key);
        for (const CHeadendRTT& headend : entry.headends()) {
            writer.startElement("HeadendRTTInfo", nullptr);
            storeAttribute(writer, "Headend", headend.GetHeadend());
            storeAttribute(writer, "RTT", std::to_string(headend.GetRTT()));
            writer.endElement("HeadendRTTInfo");
        }
        storeAttribute(writer, "KnownHeadends", entry.GetKnownHeadends());
        // Despite the element's name, the value written is the time of storing. Writing a computed
        // end time instead would make expired() add the lifetime a second time.
        storeAttribute(writer, "Expiration", std::to_string(entry.GetTimestamp()));
        writer.endElement("SelectionEntry");
    }
    return writer.getDocument();
}

long CSelectionCache::updateCache()
{
    CInstanceSmartPtr<PreferenceMgr> mgr;
    if (!mgr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
    }
    const bool restricted = cachingRestricted(*mgr);
    std::shared_ptr<UserPreferences> global;
    const long rc = mgr->getParsedPreferenceFile(GlobalPreferenceScope, global);
    if (rc != 0 || global == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getParsedPreferenceFile", rc);
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
    }
    if (restricted) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "Local policy setting restricts caching automatic headend selection information.");
        // Under a restriction the record is blanked, not just left alone, so results cached before
        // the policy applied do not remain in it.
        global->setAHSCacheXML("");
    } else {
        global->setAHSCacheXML(cacheText());
    }
    // Marks the changed record as having updates. This method does not save the file itself, so a
    // return of 0 only says that the record was updated.
    global->hasUpdates(true);
    return 0;
}

std::string CSelectionCache::toString() const
{
    std::string text;
    for (const auto& [key, entry] : m_entries) {
        text += key + " ->\n" + entry.toString() + "\n";
    }
    return text;
}
