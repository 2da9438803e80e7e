// XML property lists: the text form of the value layer's dictionaries, arrays, strings,
// numbers, booleans, dates and data, read and written with libxml2. The text comes from
// files anyone may have edited, so reading refuses anything that is not a well-formed
// property list (unknown elements, stray text, entity references, a key without a value,
// numbers or dates that do not parse, nesting deeper than MAX_DEPTH) instead of guessing,
// and never loads a DTD or anything from the network. Static and stateless: any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "platform/CFBase.h"

class CPropertyList
{
public:
    // Arrays and dictionaries nest at most this deep.
    static constexpr unsigned int MAX_DEPTH = 128;

    // The value the XML text holds (create rule), or null with the reason in error.
    static CFPropertyListRef CreateFromXMLData(std::span<const unsigned char> xml, std::string& error);

    // The XML text of a value (UTF-8, with the property-list document type). False when the
    // value holds something a property list cannot carry: a dictionary key that is not a
    // string, a string with a control character other than tab, line feed and carriage
    // return, a value of another type, or nesting deeper than MAX_DEPTH.
    static bool CreateXMLData(CFPropertyListRef value, std::string& out);
};
