// Tokenizer over a copied text: hands out the pieces that end at a delimiter. The
// unterminated rest is not returned; a caller that wants it takes m_text from
// m_position and sets m_position to the end. One thread at a time.
#pragma once

#include <string>

template <typename CharT>
class TTokenParser
{
public:
    using string_type = std::basic_string<CharT>;

    explicit TTokenParser(const string_type& text) : m_text(text), m_position(0) {}

    // Token up to the first character of the set at or after the position; the
    // position moves past that character. False (position unchanged) when no
    // character of the set follows, the set is empty or the text is used up.
    bool NextToken(string_type& token, string_type delimiters)
    {
        token.clear();
        if (m_position >= m_text.size() || delimiters.empty()) {
            return false;
        }
        size_t found = m_text.find_first_of(delimiters, m_position);
        if (found == string_type::npos) {
            return false;
        }
        token.assign(m_text, m_position, found - m_position);
        m_position = found + 1;
        return true;
    }

    // The same with a delimiter of several characters searched as a whole.
    bool NextTokenStr(string_type& token, const string_type& delimiter)
    {
        token.clear();
        if (m_position >= m_text.size() || delimiter.empty()) {
            return false;
        }
        size_t found = m_text.find(delimiter, m_position);
        if (found == string_type::npos) {
            return false;
        }
        token.assign(m_text, m_position, found - m_position);
        m_position = found + delimiter.size();
        return true;
    }

    // Read and set directly by callers (see the file comment).
    string_type m_text;
    size_t m_position;
};
