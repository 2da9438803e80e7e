// The header fields of one HTTP response head, held as a multimap from the lower-cased
// field name to the value. Fields of equal names keep their arrival order. No stored name
// or value is ever empty. Parsing never folds continuation lines and never logs. An object
// belongs to the thread of the transport that fills it. Values (cookies among them) are
// zeroed when they are replaced, removed or released.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>

// Every byte passed through tolower; nothing else is normalised.
std::string MakeLowercase(std::string text);

class CHttpHeader
{
public:
    CHttpHeader() = default;
    CHttpHeader(const CHttpHeader&) = default;
    CHttpHeader& operator=(const CHttpHeader&) = default;
    virtual ~CHttpHeader();

    // Parses a whole head (one field per line, LF or CRLF) and replaces every held field.
    // False only for an empty text, which leaves the fields as they were.
    bool set(std::string_view text);
    bool addField(std::string name, std::string value);
    // One "name: value" line.
    bool addField(std::string line);
    bool removeField(std::string name);

    uint32_t getFieldCount(const std::string& name) const;
    // The value when exactly one field has that name, else empty.
    std::string getFieldValueUnique(const std::string& name) const;
    std::list<std::string> getFieldValues(const std::string& name) const;
    bool empty() const;
    void clear();

    // Removes leading and trailing blanks and carriage returns (tabs stay).
    void TrimWhiteSpace(std::string& text) const;

protected:
    // Splits one line at its first colon into a trimmed, lower-cased name and a trimmed
    // value; false when the line has no colon.
    bool splitLine(std::string line, std::string& name, std::string& value) const;

    std::multimap<std::string, std::string> m_fields;
};
