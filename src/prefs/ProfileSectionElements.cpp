// Element tree of a profile section; see ProfileSectionElements.h.
#include "prefs/ProfileSectionElements.h"

#include "common/CAppLog.h"

// Deeper nesting than any profile section has; guards the tree against hostile input.
static constexpr size_t MAX_SECTION_DEPTH = 64;

ProfileSectionElements::ProfileSectionElements(const std::string& sectionName)
    : m_root(sectionName)
{
}

XmlHierarchicalElement* ProfileSectionElements::current()
{
    return m_open.empty() ? &m_root : m_open.back();
}

void ProfileSectionElements::openPending()
{
    if (!m_hasPending) {
        return;
    }
    m_hasPending = false;
    if (m_open.size() >= MAX_SECTION_DEPTH) {
        CAPPLOG_DEBUG('W', "Element %s nested too deeply in %s; ignored", m_pending.c_str(),
                      m_root.m_name.c_str());
        return;
    }
    m_open.push_back(&current()->appendChildElement(m_pending));
}

void ProfileSectionElements::setActiveElement(const std::string& name)
{
    openPending();
    m_pending = name;
    m_hasPending = true;
}

void ProfileSectionElements::setActiveElementValue(const std::string& text)
{
    // The text of an open element comes right after its name is repeated.
    if (m_hasPending && !m_open.empty() && m_open.back()->m_name == m_pending) {
        m_hasPending = false;
    } else {
        openPending();
    }
    current()->setElementValue(text);
}

void ProfileSectionElements::setAttribute(const std::string& name, const std::string& value)
{
    openPending();
    current()->addNVPair(name, value);
}

void ProfileSectionElements::setEndElement(const std::string& name)
{
    openPending();
    if (!m_open.empty() && m_open.back()->m_name == name) {
        m_open.pop_back();
    }
}
