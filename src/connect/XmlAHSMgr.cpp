// The cache text's reader; see XmlAHSMgr.h.
#include "connect/XmlAHSMgr.h"

#include "common/CAppLog.h"
#include "connect/CCacheEntry.h"

#include <cstdint>
#include <utility>

namespace {

// Rebuilds cache entries from a stream of parser events. addElement() opens a field and resets the
// state of an entry or headend, setElementValue() gathers text, and endElement() files the value,
// closes a headend into the entry, or closes the entry and passes it to the store function. The
// names listed here are the elements whose text counts; handling a new one also needs a branch in
// endElement().
bool isValueElement(const std::string& name)
{
    return name == "DNS" || name == "Headend" || name == "RTT" || name == "KnownHeadends" || name == "Expiration";
}

}  // namespace

XmlAHSMgr::XmlAHSMgr(StoreFunction store) : m_store(std::move(store)) {}

std::optional<uint64_t> XmlAHSMgr::parseNumber(const std::string& text, uint64_t limit)
{
    // The largest 64-bit number has 20 digits, so longer text is refused, leading zeros included.
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so value cannot wrap. With limit 4294967295 and value
        // 429496729, a digit 5 gives (limit - 5) / 10 = 429496729 and passes; a digit 6 gives
        // 429496728 and is refused.
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

void XmlAHSMgr::addElement(const std::string& elementName)
{
    m_element = elementName;
    m_text.clear();
    if (elementName == "SelectionEntry") {
        m_inEntry = true;
        m_headends.clear();
        m_key.reset();
        m_known.reset();
        m_timestamp.reset();
        m_entryBroken = false;
    } else if (elementName == "HeadendRTTInfo") {
        m_headend.reset();
        m_rtt.reset();
        m_headendBroken = false;
    }
}

void XmlAHSMgr::setElementValue(const std::string& text)
{
    // Text between elements (the writer's line feeds) is no value.
    if (isValueElement(m_element)) {
        // Appended because a SAX parser may deliver one element's text in several pieces.
        m_text += text;
    }
}

void XmlAHSMgr::endElement(const std::string& elementName)
{
    // The name must still be the one opened last: a value element with a child inside has lost its
    // place in m_element, and its text is not taken.
    if (isValueElement(elementName) && elementName == m_element) {
        if (elementName == "DNS") {
            m_key = m_text;
        } else if (elementName == "KnownHeadends") {
            m_known = m_text;
        } else if (elementName == "Headend") {
            m_headend = m_text;
        } else if (elementName == "RTT") {
            const auto rtt = parseNumber(m_text, UINT32_MAX);
            if (rtt) {
                m_rtt = static_cast<uint32_t>(*rtt);
            } else {
                m_headendBroken = true;
            }
        } else if (elementName == "Expiration") {
            m_timestamp = parseNumber(m_text, UINT64_MAX);
            if (!m_timestamp) m_entryBroken = true;
        }
    } else if (elementName == "HeadendRTTInfo") {
        if (m_headend && !m_headend->empty() && m_rtt && !m_headendBroken) {
            m_headends.emplace_back(*m_headend, *m_rtt);
        } else {
            // One incomplete headend spoils the whole entry, even if its others are good.
            m_entryBroken = true;
        }
    } else if (elementName == "SelectionEntry" && m_inEntry) {
        m_inEntry = false;
        ++m_entriesRead;
        // The candidate text must be present but may be empty, while the key may not. A time of 0
        // counts as missing.
        if (m_entryBroken || !m_key || m_key->empty() || !m_known || !m_timestamp || *m_timestamp == 0 ||
            m_headends.empty()) {
            ++m_entriesDropped;
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "OGS cache entry incomplete; dropped.");
        } else {
            CCacheEntry entry(m_headends);
            entry.SetKnownHeadends(*m_known);
            entry.SetTimestamp(*m_timestamp);
            // An expired entry is refused here and so dropped.
            if (m_store) {
                (void)m_store(entry, *m_key);
            }
        }
    }
    m_element.clear();
    m_text.clear();
}

void XmlAHSMgr::addAttribute(const std::string&, const std::string&) {}
