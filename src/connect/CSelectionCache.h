// The headend-selection cache: earlier selection results per network, so that a selection
// on a known network needs no probes. A network is known by its DNS configuration: each
// pair of DNS domain and server of the machine's (non-loopback) interfaces is one key; an
// entry is stored under all keys of the network it was measured on and is found from any
// one of them. An entry holds for cacheLifetimeDays and only for the same candidate set.
//
// The cache lives as one XML text in the global preference file (PreferenceMgr): an
// instance reads it when it is made and writes it back on every AddEntry. A text that does
// not read is logged and dropped (the next write replaces it); a local policy that cannot
// be read counts as restricting the cache (nothing is read or kept).
//
// A reference-counted singleton made by the selection run and released when the run ends;
// its map and keys are used by that run's threads one at a time (the lookup before any
// probe, the one AddEntry in the run's serialised finishing step), so they take no lock.
#pragma once

#include "common/CRefCountedSingleton.h"
#include "connect/CAHSSettings.h"
#include "connect/CCacheEntry.h"
#include "connect/SelectionCacheStatusCodes.h"
#include "net/CNetInterfaceBase.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class SaxWriterIfc;
struct NetInterfaceSources;

class CSelectionCache : public CRefCountedSingleton<CSelectionCache, SELECTIONCACHE_COMPONENT>
{
public:
    using Clock = uint64_t (*)();

    static long createSingletonInstance(CSelectionCache*& out);

    // Lookup for the current network and candidate set; on a hit entry receives the entry.
    // Only an expired entry is erased on the way.
    bool IsInCache(const std::string& knownHeadends, CCacheEntry& entry);
    // Stores a fresh result under the current network's key and writes the cache text.
    long AddEntry(const CCacheEntry& entry);
    // Stores an entry under a key (stamped with now when it has no time); refuses one that
    // has expired already.
    long AddEntry(const CCacheEntry& entry, const std::string& key);
    // Writes the cache text into the global preference file's record.
    long updateCache();

    // The stored key of a set of network keys: each key once (compared whole), the last first,
    // each followed by ";".
    static std::string buildStoredKey(const std::vector<std::string>& keys);
    // The network keys of interface entries (domain "|" server), IPv6 site-local servers left out.
    static void keysFromInterfaces(const std::vector<CNetInterfaceBase::CInterfaceInfo>& interfaces,
                                   std::vector<std::string>& keys);
    // Pieces followed by the separator; the rest after the last separator is dropped.
    static void splitString(const std::string& text, char separator, std::vector<std::string>& out);
    // Whether two candidate texts name the same set (the current one compared lower-cased).
    static bool sameCandidates(const std::string& current, const std::string& stored);
    // The cache text of the entries (no declaration, no root).
    std::string cacheText() const;
    static std::string cacheText(const std::map<std::string, CCacheEntry>& entries);
    std::string toString() const;

    const std::vector<std::string>& currentKeys() const { return m_currentKeys; }
    const std::map<std::string, CCacheEntry>& entries() const { return m_entries; }

    // Where the keys are read from (null: the system's); tests point it at their own
    // resolv.conf. The clock of the expiry rule (null: the system's seconds).
    static void setNetInterfaceSourcesOverride(const NetInterfaceSources* sources);
    static void setClockOverride(Clock clock);
    static uint64_t now();

private:
    friend class CRefCountedSingleton<CSelectionCache, SELECTIONCACHE_COMPONENT>;
    explicit CSelectionCache(long& result);
    ~CSelectionCache() override = default;

    long buildCacheFromPrefs();
    long calculateKey(std::vector<std::string>& keys);
    bool expired(const CCacheEntry& entry) const;
    static void storeAttribute(SaxWriterIfc& writer, const std::string& name, const std::string& value);

    std::map<std::string, CCacheEntry> m_entries;
    HS_SETTINGS m_settings;
    std::vector<std::string> m_currentKeys;
};

extern template class CRefCountedSingleton<CSelectionCache, SELECTIONCACHE_COMPONENT>;
