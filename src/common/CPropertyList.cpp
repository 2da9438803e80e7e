// XML property lists (see CPropertyList.h). Reading builds a libxml2 tree without network
// access or entity substitution and walks it; writing builds a tree and lets libxml2 do
// the escaping. Numbers go through std::from_chars / std::to_chars, which ignore the
// process's locale.
#include "common/CPropertyList.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "common/lBase64.h"
#include "platform/auto_cfref.h"

namespace {

// These identifiers go only into the DOCTYPE that CreateXMLData writes. Reading never compares
// them, so a document without a DOCTYPE is accepted as well.
constexpr const char* kPlistPublicId = "-//Apple//DTD PLIST 1.0//EN";
constexpr const char* kPlistSystemId = "http://www.apple.com/DTDs/PropertyList-1.0.dtd";

struct PlistDocFree {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
struct PlistParserFree {
    void operator()(xmlParserCtxtPtr ctxt) const { xmlFreeParserCtxt(ctxt); }
};
using PlistDoc = std::unique_ptr<xmlDoc, PlistDocFree>;
using PlistParser = std::unique_ptr<xmlParserCtxt, PlistParserFree>;

// Both public functions call this before any other libxml2 call. The once_flag keeps threads that
// arrive together from running the initialisation twice, and the later ones wait until it has
// finished.
void plistInitLibxml()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

const xmlChar* plistName(const char* name)
{
    return reinterpret_cast<const xmlChar*>(name);
}

// Null and empty text count as blank. This is what lets the indentation between elements pass in
// elementsOf.
bool plistIsBlank(const xmlChar* text)
{
    for (; text != nullptr && *text != 0; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') return false;
    }
    return true;
}

// Once a first non-blank character is found, the second search must succeed too, so the length
// cannot wrap. For "  42\n" first is 2, the last is 3, and the length is 3 - 2 + 1 = 2.
std::string plistTrimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Reading ---------------------------------------------------------------------------

class PlistReader
{
public:
    // The reader keeps a reference, so the caller's string must outlive it. It should be empty at
    // the start, because fail leaves a reason that is already there untouched.
    explicit PlistReader(std::string& error) : m_error(error) {}

    // Returns a reference the caller owns, or null with the reason in m_error. depth is the number
    // of containers already open around node, 0 for the value directly under the root.
    CFPropertyListRef value(xmlNodePtr node, unsigned int depth)
    {
        const std::string name = reinterpret_cast<const char*>(node->name);
        if (name == "dict" || name == "array") {
            // Checked before recursing, so the document cannot decide how deep the stack goes.
            // Containers at depths 0 to MAX_DEPTH - 1 are accepted, which allows exactly MAX_DEPTH
            // nested levels.
            if (depth >= CPropertyList::MAX_DEPTH) return fail("nesting deeper than " +
                                                               std::to_string(CPropertyList::MAX_DEPTH));
            return name == "dict" ? dictionary(node, depth + 1) : array(node, depth + 1);
        }
        // The text is collected before the name is looked at, so an unknown element with child
        // elements is reported as unexpected content, and one with plain text as an unexpected
        // element.
        std::string text;
        if (!textOf(node, text)) return nullptr;
        if (name == "string") return string(text);
        if (name == "integer") return integer(text);
        if (name == "real") return real(text);
        if (name == "true" || name == "false") {
            // White space alone is tolerated here: <true> </true> is read as true, while
            // <true>1</true> is refused.
            if (!plistTrimmed(text).empty()) return fail("text inside <" + name + ">");
            return name == "true" ? kCFBooleanTrue : kCFBooleanFalse;
        }
        if (name == "date") return date(text);
        if (name == "data") return data(text);
        return fail("unexpected element <" + name + ">");
    }

    // The element children of node; false on text or other content between them.
    bool elementsOf(xmlNodePtr node, std::vector<xmlNodePtr>& out)
    {
        // Collects the children in document order; the pointers stay owned by the document. A
        // CDATA section is refused even when it is blank, since only ordinary text nodes are
        // tested for blankness.
        for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
            if (child->type == XML_ELEMENT_NODE) {
                out.push_back(child);
            } else if (child->type == XML_COMMENT_NODE || child->type == XML_PI_NODE ||
                       (child->type == XML_TEXT_NODE && plistIsBlank(child->content))) {
                continue;
            } else {
                fail("unexpected content in <" + std::string(reinterpret_cast<const char*>(node->name)) + ">");
                return false;
            }
        }
        return true;
    }

    // The first reason recorded wins. The null result lets a caller report and leave in one
    // statement.
    CFPropertyListRef fail(const std::string& reason)
    {
        if (m_error.empty()) m_error = reason;
        return nullptr;
    }

private:
    // The text of a leaf element; false when it holds anything but text and comments
    // (an element, or an entity reference that was not substituted).
    bool textOf(xmlNodePtr node, std::string& out)
    {
        for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
            if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
                // Pieces are joined in order, so a<!-- x -->b yields "ab". Predefined entities
                // such as &amp; have already become text in the parser and do not end up in the
                // refusing branch.
                if (child->content != nullptr) out += reinterpret_cast<const char*>(child->content);
            } else if (child->type != XML_COMMENT_NODE && child->type != XML_PI_NODE) {
                fail("unexpected content in <" + std::string(reinterpret_cast<const char*>(node->name)) + ">");
                return false;
            }
        }
        return true;
    }

    // The children are read as pairs, key at even index and value after it. depth already counts
    // this dictionary. Until detach hands the reference to the caller, auto_cfref releases the
    // partly filled dictionary on every early return.
    CFPropertyListRef dictionary(xmlNodePtr node, unsigned int depth)
    {
        std::vector<xmlNodePtr> children;
        if (!elementsOf(node, children)) return nullptr;
        // An even count is what makes children[i + 1] valid in the loop below. A key, a string and
        // another key give 3 % 2 = 1 and are refused.
        if (children.size() % 2 != 0) return fail("a key without a value");
        // These callbacks make the dictionary retain its entries, so key and item may be released
        // at the end of each round, and compare keys by content, which is how a repeated key finds
        // the earlier entry.
        auto_cfref<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        if (!dict) return fail("out of memory");
        for (size_t i = 0; i < children.size(); i += 2) {
            if (std::strcmp(reinterpret_cast<const char*>(children[i]->name), "key") != 0)
                return fail("a dictionary entry without its <key>");
            std::string keyText;
            if (!textOf(children[i], keyText)) return nullptr;
            // The key text is not trimmed, so " a" and "a" are two different keys.
            auto_cfref<CFStringRef> key(static_cast<CFStringRef>(string(keyText)));
            if (!key) return nullptr;
            auto_cfref<CFTypeRef> item(value(children[i + 1], depth));
            if (!item) return nullptr;
            // A repeated key replaces the earlier value.
            CFDictionarySetValue(dict.get(), key.get(), item.get());
            // CFDictionarySetValue reports nothing, so the entry is read back. Comparing pointers
            // is enough because the callbacks retain the item and do not copy it.
            if (CFDictionaryGetValue(dict.get(), key.get()) != item.get()) return fail("out of memory");
        }
        return dict.detach();
    }

    // Values keep their document order and may be of mixed types. An element without children
    // gives an empty array, not a failure.
    CFPropertyListRef array(xmlNodePtr node, unsigned int depth)
    {
        std::vector<xmlNodePtr> children;
        if (!elementsOf(node, children)) return nullptr;
        auto_cfref<CFMutableArrayRef> list(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        if (!list) return fail("out of memory");
        for (xmlNodePtr child : children) {
            auto_cfref<CFTypeRef> item(value(child, depth));
            if (!item) return nullptr;
            // CFArrayAppendValue has no result either; a count that did not grow is the only sign
            // that the append failed.
            const CFIndex before = CFArrayGetCount(list.get());
            CFArrayAppendValue(list.get(), item.get());
            if (CFArrayGetCount(list.get()) == before) return fail("out of memory");
        }
        return list.detach();
    }

    // Serves both <string> values and dictionary keys, and keeps white space as it stands. The NUL
    // test comes first because CFStringCreateWithCString stops at a NUL and would silently shorten
    // the string.
    CFPropertyListRef string(const std::string& text)
    {
        if (text.find('\0') != std::string::npos) return fail("a string holding NUL");
        CFStringRef s = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
        return s != nullptr ? s : fail("a string that is not UTF-8");
    }

    CFPropertyListRef integer(const std::string& text)
    {
        std::string digits = plistTrimmed(text);
        // from_chars does not accept a leading plus sign, so "+5" has to become "5" first.
        if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
        int64_t v = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        // All the digits must be consumed: "12abc" stops after 12 and "0x1F" after the 0, so both
        // are refused. 9223372036854775808 is one too large for int64_t and fails through ec.
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
            return fail("<integer> " + digits + " is not a 64-bit integer");
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
        return n != nullptr ? n : fail("out of memory");
    }

    CFPropertyListRef real(const std::string& text)
    {
        std::string digits = plistTrimmed(text);
        if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
        double v = 0;
        // from_chars also takes "infinity" and "nan", so what numberText writes for such values
        // can be read back once the plus sign is gone. "1,5" stops at the comma and is refused.
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
            return fail("<real> " + digits + " is not a number");
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberDoubleType, &v);
        return n != nullptr ? n : fail("out of memory");
    }

    // "2023-01-02T10:00:00Z", in UTC.
    CFPropertyListRef date(const std::string& text)
    {
        const std::string t = plistTrimmed(text);
        // Each field is followed by its separator, so pos moves through 0, 5, 8, 11, 14, 17 and
        // ends at 20, the full length of a date.
        const int widths[6] = {4, 2, 2, 2, 2, 2};
        const char separators[6] = {'-', '-', 'T', ':', ':', 'Z'};
        int fields[6] = {};
        size_t pos = 0;
        for (int i = 0; i < 6; ++i) {
            const char* first = t.data() + pos;
            // The extra 1 is for the separator. This test has to come first, because it keeps both
            // the parse and the t[pos + width] access below inside the string.
            if (t.size() < pos + static_cast<size_t>(widths[i]) + 1) return fail("<date> " + t + " is not a date");
            const auto [end, ec] = std::from_chars(first, first + widths[i], fields[i]);
            // A field must fill its whole width: in "2023-1-02" the month field is "1-", the parse
            // stops after one character, and the date is refused.
            if (ec != std::errc() || end != first + widths[i] || t[pos + static_cast<size_t>(widths[i])] != separators[i])
                return fail("<date> " + t + " is not a date");
            pos += static_cast<size_t>(widths[i]) + 1;
        }
        struct tm f {};
        // struct tm counts years from 1900 and months from 0, so January 2023 is stored as 123 and
        // 0.
        f.tm_year = fields[0] - 1900;
        f.tm_mon = fields[1] - 1;
        f.tm_mday = fields[2];
        f.tm_hour = fields[3];
        f.tm_min = fields[4];
        f.tm_sec = fields[5];
        if (pos != t.size() || fields[1] < 1 || fields[1] > 12 || fields[2] < 1 || fields[2] > 31 ||
            fields[3] > 23 || fields[4] > 59 || fields[5] > 59)
            return fail("<date> " + t + " is not a date");
        // timegm takes the fields as UTC and normalises f in place: 30 February 2023 turns into 2
        // March, so tm_mday becomes 2. The day can therefore be compared only after this call. A
        // result of -1 is not treated as an error, since it is also the last second of 1969.
        const time_t seconds = ::timegm(&f);
        if (f.tm_mday != fields[2]) return fail("<date> " + t + " is not a date");  // 31 April
        // Core Foundation counts from the start of 2001 in UTC, time_t from 1970; midnight on
        // 2001-01-01 becomes 0.
        CFDateRef d = CFDateCreate(nullptr, static_cast<double>(seconds) - kCFAbsoluteTimeIntervalSince1970);
        return d != nullptr ? d : fail("out of memory");
    }

    // The text reaches the decoder untrimmed, so how line breaks and indentation are treated is up
    // to lBase64. CFDataCreate copies the bytes, so the local string may go afterwards.
    CFPropertyListRef data(const std::string& text)
    {
        std::istringstream in(text);
        std::ostringstream out;
        if (lBase64::Decode(in, out) != 0) return fail("<data> is not base64");
        const std::string bytes = out.str();
        CFDataRef d = CFDataCreate(nullptr, reinterpret_cast<const uint8_t*>(bytes.data()),
                                   static_cast<CFIndex>(bytes.size()));
        return d != nullptr ? d : fail("out of memory");
    }

    std::string& m_error;
};

// Writing ---------------------------------------------------------------------------

class PlistWriter
{
public:
    // Appends item below parent and recurses for containers. False means an unsupported type, text
    // XML cannot carry, too much nesting or a failed allocation; the tree is then incomplete and
    // must be dropped, as CreateXMLData does.
    bool value(xmlNodePtr parent, CFTypeRef item, unsigned int depth)
    {
        const CFTypeID type = CFGetTypeID(item);
        if (type == CFStringGetTypeID()) {
            std::string text;
            return stringText(static_cast<CFStringRef>(item), text) && leaf(parent, "string", text);
        }
        // The stored type decides the element, not the value: a double of 3.0 is written as
        // <real>3</real> and so comes back as a floating-point number.
        if (type == CFNumberGetTypeID()) return leaf(parent, CFNumberIsFloatType(static_cast<CFNumberRef>(item)) ? "real" : "integer",
                                                      numberText(static_cast<CFNumberRef>(item)));
        if (type == CFBooleanGetTypeID())
            return xmlNewChild(parent, nullptr, plistName(CFBooleanGetValue(static_cast<CFBooleanRef>(item)) ? "true" : "false"),
                               nullptr) != nullptr;
        if (type == CFDateGetTypeID()) {
            std::string text;
            return dateText(static_cast<CFDateRef>(item), text) && leaf(parent, "date", text);
        }
        if (type == CFDataGetTypeID()) return data(parent, static_cast<CFDataRef>(item));
        if (type == CFArrayGetTypeID() || type == CFDictionaryGetTypeID()) {
            // The same limit as in PlistReader, so the reader does not refuse written output for
            // its depth. It also ends the recursion for a container that holds itself.
            if (depth >= CPropertyList::MAX_DEPTH) return false;
            const bool isArray = type == CFArrayGetTypeID();
            xmlNodePtr node = xmlNewChild(parent, nullptr, plistName(isArray ? "array" : "dict"), nullptr);
            if (node == nullptr) return false;
            return isArray ? array(node, static_cast<CFArrayRef>(item), depth + 1)
                           : dictionary(node, static_cast<CFDictionaryRef>(item), depth + 1);
        }
        return false;
    }

private:
    static bool leaf(xmlNodePtr parent, const char* name, const std::string& text)
    {
        // xmlNewTextChild escapes the text.
        return xmlNewTextChild(parent, nullptr, plistName(name), plistName(text.c_str())) != nullptr;
    }

    // UTF-8 that XML 1.0 can carry.
    static bool stringText(CFStringRef s, std::string& out)
    {
        // A null result here only means that no direct pointer is available, not that the
        // conversion failed. The pointer belongs to s, hence the copy.
        if (const char* direct = CFStringGetCStringPtr(s, kCFStringEncodingUTF8)) {
            out = direct;
        } else {
            // The length is in UTF-16 units, and one unit needs at most 3 bytes in UTF-8. A euro
            // sign is 1 unit and 3 bytes; an emoji is 2 units and 4 bytes, within the 6 reserved.
            // The last byte is for the NUL.
            std::vector<char> buffer(static_cast<size_t>(CFStringGetLength(s)) * 3 + 1);
            if (!CFStringGetCString(s, buffer.data(), static_cast<CFIndex>(buffer.size()), kCFStringEncodingUTF8))
                return false;
            out = buffer.data();
        }
        // Below 0x20, XML 1.0 permits only tab, line feed and carriage return. One other control
        // character fails the whole document; nothing is dropped silently. The loop variable must
        // be unsigned, or UTF-8 bytes from 0x80 up could compare as negative and be refused.
        for (unsigned char c : out) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        }
        return true;
    }

    static std::string numberText(CFNumberRef n)
    {
        if (CFNumberIsFloatType(n)) {
            double d = 0;
            CFNumberGetValue(n, kCFNumberDoubleType, &d);
            if (std::isnan(d)) return "nan";
            if (std::isinf(d)) return d > 0 ? "+infinity" : "-infinity";
            char buffer[64];
            // to_chars without a precision gives the shortest text that reads back as the same
            // double, 0.1 as "0.1", which fits easily into 64 characters.
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
            return std::string(buffer, result.ptr);
        }
        int64_t v = 0;
        CFNumberGetValue(n, kCFNumberSInt64Type, &v);
        return std::to_string(v);
    }

    // Whole seconds in UTC, as property lists keep dates.
    static bool dateText(CFDateRef d, std::string& out)
    {
        // floor, not a plain cast, because a cast rounds towards zero: half a second before 1970
        // is -0.5 and must become -1, not 0.
        const double seconds = std::floor(CFDateGetAbsoluteTime(d) + kCFAbsoluteTimeIntervalSince1970);
        // Has to precede the cast, since converting a double that time_t cannot hold is undefined.
        if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) return false;
        const auto t = static_cast<time_t>(seconds);
        struct tm f {};
        // The reader expects exactly four year digits, so years outside 0 to 9999 are refused.
        if (gmtime_r(&t, &f) == nullptr || f.tm_year + 1900 < 0 || f.tm_year + 1900 > 9999) return false;
        char buffer[80];
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", f.tm_year + 1900, f.tm_mon + 1,
                      f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
        out = buffer;
        return true;
    }

    static bool data(xmlNodePtr parent, CFDataRef d)
    {
        const uint8_t* bytes = CFDataGetBytePtr(d);
        // When there is no byte pointer the length is forced to 0, so the string constructor reads
        // nothing.
        std::istringstream in(std::string(reinterpret_cast<const char*>(bytes),
                                          bytes != nullptr ? static_cast<size_t>(CFDataGetLength(d)) : 0));
        std::ostringstream out;
        return lBase64::Encode(in, out, 0) == 0 && leaf(parent, "data", out.str());
    }

    bool array(xmlNodePtr node, CFArrayRef list, unsigned int depth)
    {
        const CFIndex count = CFArrayGetCount(list);
        for (CFIndex i = 0; i < count; ++i) {
            if (!value(node, CFArrayGetValueAtIndex(list, i), depth)) return false;
        }
        return true;
    }

    // Each key is written directly before its value, the pairing PlistReader::dictionary relies
    // on; the && chain keeps that order. The entries follow the order Core Foundation returns,
    // which is not sorted here. A key that is not a string fails the document.
    bool dictionary(xmlNodePtr node, CFDictionaryRef dict, unsigned int depth)
    {
        const auto count = static_cast<size_t>(CFDictionaryGetCount(dict));
        std::vector<const void*> keys(count), values(count);
        CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
        for (size_t i = 0; i < count; ++i) {
            std::string key;
            if (CFGetTypeID(keys[i]) != CFStringGetTypeID() || !stringText(static_cast<CFStringRef>(keys[i]), key) ||
                !leaf(node, "key", key) || !value(node, values[i], depth))
                return false;
        }
        return true;
    }
};

}  // namespace

// The caller owns the returned reference. On failure the result is null and error holds the
// reason.
CFPropertyListRef CPropertyList::CreateFromXMLData(std::span<const unsigned char> xml, std::string& error)
{
    error.clear();
    // xmlCtxtReadMemory takes the size as an int, so anything above INT_MAX has to be refused
    // before the cast.
    if (xml.empty() || xml.size() > static_cast<size_t>(INT_MAX)) {
        error = xml.empty() ? "no data" : "too large";
        return nullptr;
    }
    try {
        plistInitLibxml();
        // Declared before doc, so the document is freed first and the parser context last.
        PlistParser parser(xmlNewParserCtxt());
        if (!parser) {
            error = "out of memory";
            return nullptr;
        }
        // No network, no external DTD, no entity substitution, nothing printed.
        PlistDoc doc(xmlCtxtReadMemory(parser.get(), reinterpret_cast<const char*>(xml.data()),
                                       static_cast<int>(xml.size()), nullptr, nullptr,
                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
        if (!doc) {
            // The error record belongs to the parser context, so its message is copied while
            // parser still exists. libxml2 ends its messages with a line break, which the trimming
            // removes.
            const xmlError* e = xmlCtxtGetLastError(parser.get());
            error = e != nullptr && e->message != nullptr ? plistTrimmed(e->message) : "not XML";
            return nullptr;
        }
        PlistReader reader(error);
        xmlNodePtr root = xmlDocGetRootElement(doc.get());
        // Only the element name is compared; the version attribute is not looked at.
        if (root == nullptr || std::strcmp(reinterpret_cast<const char*>(root->name), "plist") != 0)
            return reader.fail("the document is not a <plist>");
        std::vector<xmlNodePtr> children;
        if (!reader.elementsOf(root, children)) return nullptr;
        if (children.size() != 1) return reader.fail("a <plist> holds exactly one value");
        return reader.value(children[0], 0);
    } catch (...) {
        // Any exception ends here and is reported this way, chiefly failed allocations in strings
        // and vectors. References held by auto_cfref were released while the stack unwound.
        error = "out of memory";
        return nullptr;
    }
}

// out holds text only when the result is true; every failure leaves it empty.
bool CPropertyList::CreateXMLData(CFPropertyListRef value, std::string& out)
{
    out.clear();
    if (value == nullptr) return false;
    try {
        plistInitLibxml();
        PlistDoc doc(xmlNewDoc(plistName("1.0")));
        if (!doc || xmlCreateIntSubset(doc.get(), plistName("plist"), plistName(kPlistPublicId),
                                       plistName(kPlistSystemId)) == nullptr)
            return false;
        xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, plistName("plist"), nullptr);
        if (root == nullptr) return false;
        // From here on the document owns root, and everything the writer hangs below it is freed
        // with doc, also when writing fails halfway.
        xmlDocSetRootElement(doc.get(), root);
        if (xmlNewProp(root, plistName("version"), plistName("1.0")) == nullptr) return false;
        PlistWriter writer;
        if (!writer.value(root, value, 0)) return false;
        xmlChar* text = nullptr;
        int size = 0;
        // The call returns nothing, so failure shows only in text and size. The final 1 asks for
        // indentation, which lands between elements, where elementsOf skips it, and not inside
        // leaf text.
        xmlDocDumpFormatMemoryEnc(doc.get(), &text, &size, "UTF-8", 1);
        if (text == nullptr || size <= 0) {
            xmlFree(text);
            return false;
        }
        // The buffer was allocated by libxml2, so it is copied into out and then released with
        // xmlFree.
        out.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
        xmlFree(text);
        return true;
    } catch (...) {
        out.clear();
        return false;
    }
}
