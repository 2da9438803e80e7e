// Reads the stored headend-selection cache text (SAX events from XmlParser) into the
// cache (CSelectionCache). Every SelectionEntry starts from empty fields: nothing of one entry
// leaks into the next. An entry without its key, its candidate text, a numeric time or at
// least one headend, or with a headend lacking its name or a numeric metric, is dropped
// whole. Runs on the thread that parses (the run thread).
#pragma once

#include "connect/CHeadendRTT.h"
#include "prefs/XmlMgr.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CCacheEntry;

class XmlAHSMgr : public XmlMgr
{
public:
    // Called for every complete entry with its key (the cache's AddEntry, which refuses an
    // expired one).
    using StoreFunction = std::function<long(const CCacheEntry& entry, const std::string& key)>;

    explicit XmlAHSMgr(StoreFunction store);
    ~XmlAHSMgr() override = default;

    void addElement(const std::string& elementName) override;
    void endElement(const std::string& elementName) override;
    void setElementValue(const std::string& text) override;
    void addAttribute(const std::string& name, const std::string& value) override;

    // Entries read and entries dropped as incomplete, for the log.
    unsigned int entriesRead() const { return m_entriesRead; }
    unsigned int entriesDropped() const { return m_entriesDropped; }

    // An unsigned decimal number of at most `limit`; none for any other text.
    static std::optional<uint64_t> parseNumber(const std::string& text, uint64_t limit);

private:
    StoreFunction m_store;
    std::string m_element;
    std::string m_text;  // the text of the open value element so far
    std::vector<CHeadendRTT> m_headends;
    std::optional<std::string> m_headend;
    std::optional<uint32_t> m_rtt;
    bool m_headendBroken = false;
    std::optional<uint64_t> m_timestamp;
    std::optional<std::string> m_key;
    std::optional<std::string> m_known;
    bool m_entryBroken = false;
    bool m_inEntry = false;
    unsigned int m_entriesRead = 0;
    unsigned int m_entriesDropped = 0;
};
