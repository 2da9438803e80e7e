// Holder for secrets (passwords, cookies, session tokens, credential values, message
// arguments). The text lives in a string whose heap buffers are zeroed before they are
// freed (WipingAllocator), and the wrapper zeroes the whole buffer, the short-string
// buffer inside the object included, on destruction, before assignment and when it
// must grow. Printing a wrapper shows "****", never the text. A wrapper is used by one
// thread at a time, like the string it wraps.
//
// SecureString<std::string> holds chars, SecureString<std::wstring> wchar_ts. The
// wrapped string (string_type) has the same character type and traits as S but the
// wiping allocator, so that direct writes through the conversion to string_type& can
// never move the text without wiping the old buffer.
#pragma once

#include "common/WipingAllocator.h"

#include <functional>
#include <ostream>
#include <string>

template <typename S>
class SecureString
{
public:
    using char_type = typename S::value_type;
    using traits_type = typename S::traits_type;
    using string_type = std::basic_string<char_type, traits_type, WipingAllocator<char_type>>;

    // Free room reserved beyond the needed length when an append must move the text.
    static constexpr size_t GROWTH_SLACK = 256;

    SecureString() = default;

    // Copy of the terminated string; null gives an empty text.
    SecureString(const char_type* text)
    {
        if (text != nullptr) {
            m_s.assign(text);
        }
    }

    // Copy of exactly count characters, terminators included.
    SecureString(const char_type* text, unsigned long count)
    {
        if (text != nullptr) {
            m_s.assign(text, count);
        }
    }

    // Copy of the text up to its first terminator.
    SecureString(const S& text) : m_s(text.c_str(), prefixLength(text)) {}
    SecureString(const SecureString& other) : m_s(other.m_s.c_str(), prefixLength(other.m_s)) {}

    ~SecureString() { wipeStorage(m_s); }

    SecureString& operator=(const SecureString& other)
    {
        if (this != &other) {
            wipeStorage(m_s);
            m_s.assign(other.m_s.c_str(), prefixLength(other.m_s));
        }
        return *this;
    }

    SecureString& operator+=(const S& text) { return append(text.c_str(), text.length(), prefixLength(text)); }
    SecureString& operator+=(const char_type* text)
    {
        if (text == nullptr) {
            return *this;
        }
        size_t length = traits_type::length(text);
        return append(text, length, length);
    }
    SecureString& operator+=(const SecureString& other)
    {
        if (this == &other) {
            SecureString copy(other);
            return append(copy.m_s.c_str(), copy.m_s.length(), prefixLength(copy.m_s));
        }
        return append(other.m_s.c_str(), other.m_s.length(), prefixLength(other.m_s));
    }

    const char_type* c_str() const { return m_s.c_str(); }
    size_t length() const { return m_s.length(); }

    operator string_type&() { return m_s; }
    operator const string_type&() const { return m_s; }

    // Wipes an ordinary string's whole buffer in place and leaves it empty.
    template <typename A>
    static void Reset(std::basic_string<char_type, traits_type, A>& text)
    {
        wipeStorage(text);
    }

    // A wrapper holding a copy of the terminated text; the copied characters of the
    // source are then zeroed (its terminator is left). Null gives an empty wrapper.
    static SecureString GetAndClear(char_type* text)
    {
        SecureString copy(text);
        if (text != nullptr) {
            secureWipe(text, copy.m_s.length() * sizeof(char_type));
        }
        return copy;
    }

    friend std::basic_ostream<char_type, traits_type>& operator<<(std::basic_ostream<char_type, traits_type>& os,
                                                                  const SecureString&)
    {
        static const char_type mask[] = {'*', '*', '*', '*', 0};
        return os << mask;
    }

private:
    template <typename Str>
    static size_t prefixLength(const Str& text)
    {
        size_t nul = text.find(char_type());
        return nul == Str::npos ? text.length() : nul;
    }

    // Zeroes every character of the buffer, capacity included, then empties the string.
    // A heap buffer is then released (the allocator zeroes it again) and the short-string
    // buffer inside the object, which may still hold characters from before the string
    // moved to the heap, is zeroed as well.
    template <typename Str>
    static void wipeStorage(Str& text) noexcept
    {
        try {
            wipeCurrentBuffer(text);
            size_t before = text.capacity();
            text.shrink_to_fit();
            if (text.capacity() != before) {
                wipeCurrentBuffer(text);
            }
        } catch (...) {
            // resize() within the capacity and shrinking an empty string do not allocate.
        }
    }

    template <typename Str>
    static void wipeCurrentBuffer(Str& text)
    {
        // Growing to the capacity never reallocates; it makes the whole buffer part of
        // the text, so it can be zeroed without reading past the string's end.
        text.resize(text.capacity());
        secureWipe(text.data(), text.size() * sizeof(char_type));
        text.clear();
    }

    // True when p points into the wrapped string's buffer (its terminator included).
    bool pointsIntoBuffer(const char_type* p) const
    {
        const char_type* begin = m_s.data();
        return std::less_equal<const char_type*>()(begin, p) &&
               std::less_equal<const char_type*>()(p, begin + m_s.capacity());
    }

    SecureString& append(const char_type* text, size_t length, size_t copyLength)
    {
        if (m_s.length() + length >= m_s.capacity()) {
            if (pointsIntoBuffer(text)) {
                // The text is part of this buffer, which the growth step wipes and frees:
                // append from a copy instead.
                SecureString own(text, copyLength);
                return append(own.m_s.c_str(), length, copyLength);
            }
            // The buffer would move: take the text out, wipe, and come back with slack
            // so that the next short appends do not move it again.
            SecureString current(m_s.c_str(), prefixLength(m_s));
            wipeStorage(m_s);
            m_s.reserve(current.m_s.length() + length + GROWTH_SLACK);
            m_s.assign(current.m_s);
        }
        m_s.append(text, copyLength);
        return *this;
    }

    string_type m_s;
};

extern template class SecureString<std::string>;
extern template class SecureString<std::wstring>;
