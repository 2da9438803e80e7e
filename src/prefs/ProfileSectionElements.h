// Keeps the elements of a profile section whose own reader is not part of this module
// (certificate matching, certificate enrollment) as an element tree, so that nothing read
// from the profile is lost and the section's reader can be fed from it. It takes the four
// handler calls of a profile section in document order: the profile reader repeats
// setActiveElement for an element just before giving that element's text, which is why an
// element is only opened once a later event shows it is not that repetition.
// Filled by the one thread that parses the profile, read afterwards.
#pragma once

#include "prefs/XmlHierarchicalElement.h"

#include <string>
#include <vector>

class ProfileSectionElements
{
public:
    explicit ProfileSectionElements(const std::string& sectionName);
    ProfileSectionElements(const ProfileSectionElements&) = delete;
    ProfileSectionElements& operator=(const ProfileSectionElements&) = delete;
    ~ProfileSectionElements() = default;

    void setActiveElement(const std::string& name);
    void setActiveElementValue(const std::string& text);
    void setAttribute(const std::string& name, const std::string& value);
    void setEndElement(const std::string& name);

    // The section element; its children are the elements read inside the section.
    const XmlHierarchicalElement& getSectionElement() const { return m_root; }

private:
    void openPending();
    XmlHierarchicalElement* current();

    XmlHierarchicalElement m_root;
    std::vector<XmlHierarchicalElement*> m_open;  // not owned: elements of m_root's tree
    std::string m_pending;
    bool m_hasPending = false;
};
