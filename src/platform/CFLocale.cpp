// Locale from the environment for the CoreFoundation-style layer. Locale names have the
// POSIX form language[_territory][.codeset][@modifier]; only language and territory are
// kept. The reader hook is guarded by its own mutex so tests can swap it safely.
#include "platform/CFLocale.h"

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

// Works out the user's language and territory from environment variables and hands them out as
// values of this layer. A lookup goes through a replaceable reader or getenv, the raw names are
// parsed and put in order of preference, and the public functions wrap either the first name or
// the whole list. Nothing is cached, so a later call sees a changed environment or reader. The
// reader is the only shared mutable state, and its mutex guards both replacing and calling it.
const CFLocaleKey kCFLocaleLanguageCode = "kCFLocaleLanguageCode";
const CFLocaleKey kCFLocaleCountryCode = "kCFLocaleCountryCode";

// Owns one reference to each string it holds. CFRelease accepts null, so an object that is only
// partly filled can be destroyed too.
class CFLocaleObject : public CFObject
{
public:
    CFLocaleObject() : CFObject(CF_TYPE_LOCALE) {}
    ~CFLocaleObject() override
    {
        CFRelease(language);
        CFRelease(country);
    }
    CFStringRef language = nullptr;
    CFStringRef country = nullptr;  // null when the name has no territory
};

namespace {

std::mutex g_readerLock;
CFLocaleEnvironment::Reader g_reader;

// A set reader has the last word: when it has no value, getenv is not asked. It runs with the lock
// held, so it must not call SetReader or the locale functions, which would lock the same mutex
// again.
std::optional<std::string> readEnv(const std::string& name)
{
    {
        std::lock_guard<std::mutex> guard(g_readerLock);
        if (g_reader) return g_reader(name);
    }
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

struct LocaleName {
    std::string language;  // lower case
    std::string country;   // upper case, may be empty
};

// True for an empty string, so callers test emptiness separately. The unsigned char loop variable
// keeps bytes above 127 valid for the character predicates.
bool allOf(const std::string& s, int (*pred)(int))
{
    for (unsigned char c : s) {
        if (!pred(c)) return false;
    }
    return true;
}

// Parses "de_DE.UTF-8@euro", "de-DE" or "de"; nothing for "C", "POSIX" or junk.
std::optional<LocaleName> parseLocaleName(const std::string& name)
{
    // Cutting codeset and modifier first turns "C.UTF-8" into "C", which the test below then
    // refuses.
    std::string base = name.substr(0, name.find_first_of(".@"));
    const size_t sep = base.find_first_of("_-");
    LocaleName out;
    out.language = base.substr(0, sep);
    if (sep != std::string::npos) out.country = base.substr(sep + 1);
    if (out.language.empty() || out.language.size() > 8 || !allOf(out.language, isalpha))
        return std::nullopt;
    // Compared before lower-casing, so only these exact spellings match.
    if (out.language == "C" || out.language == "POSIX") return std::nullopt;
    // Everything after the first separator counts as country, so "zh-Hans-CN" is refused for the
    // second hyphen in "Hans-CN".
    if (out.country.size() > 8 || !allOf(out.country, isalnum)) return std::nullopt;
    if (sep != std::string::npos && out.country.empty()) return std::nullopt;
    for (char& c : out.language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : out.country) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The locale names in order of preference (see the header for the rules).
std::vector<LocaleName> preferredNames()
{
    std::vector<LocaleName> names;
    std::string locale;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto v = readEnv(var);
        // The first variable that is set and not empty decides, even if its value then fails to
        // parse; later ones are not tried.
        if (v && !v->empty()) {
            locale = *v;
            break;
        }
    }
    auto effective = parseLocaleName(locale);
    // Returns before LANGUAGE is read, so a "C" locale yields no names whatever LANGUAGE lists.
    if (!effective) return names;
    if (auto language = readEnv("LANGUAGE")) {
        size_t start = 0;
        // The bound includes size() so that the last entry ends the loop cleanly: "de:en" gives
        // starts 0 and 3, then 6 stops it. Empty entries fail to parse and are skipped.
        while (start <= language->size()) {
            size_t end = language->find(':', start);
            if (end == std::string::npos) end = language->size();
            if (auto n = parseLocaleName(language->substr(start, end - start))) names.push_back(*n);
            start = end + 1;
        }
    }
    // The effective locale comes last, as the fallback, and may repeat a LANGUAGE entry.
    names.push_back(*effective);
    return names;
}

CFStringRef makeString(const std::string& s)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, s.c_str(), kCFStringEncodingUTF8);
}

}  // namespace

void CFLocaleEnvironment::SetReader(Reader reader)
{
    std::lock_guard<std::mutex> guard(g_readerLock);
    g_reader = std::move(reader);
}

// Uses the most preferred name, which may come from LANGUAGE: with LANG=de_DE and LANGUAGE=en the
// result is "en" without a country. Null when no name is usable.
CFLocaleRef CFLocaleCopyCurrent()
{
    try {
        auto names = preferredNames();
        if (names.empty()) return nullptr;
        auto locale = std::make_unique<CFLocaleObject>();
        locale->language = makeString(names.front().language);
        if (!names.front().country.empty()) locale->country = makeString(names.front().country);
        if (locale->language == nullptr) {
            return nullptr;
        }
        return locale.release();  // the caller holds the one reference (CFRelease)
    } catch (...) {
        return nullptr;
    }
}

// Follows the get rule: the string belongs to the locale, so a caller that outlives the locale
// must retain it.
CFTypeRef CFLocaleGetValue(CFLocaleRef locale, CFLocaleKey key)
{
    if (CFGetTypeID(locale) != CF_TYPE_LOCALE) return nullptr;
    if (key == kCFLocaleLanguageCode) return locale->language;
    if (key == kCFLocaleCountryCode) return locale->country;
    return nullptr;
}

CFArrayRef CFLocaleCopyPreferredLanguages()
{
    try {
        CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
        if (array == nullptr) return nullptr;
        std::vector<std::string> seen;
        for (const auto& n : preferredNames()) {
            std::string code = n.country.empty() ? n.language : n.language + "-" + n.country;
            bool dup = false;
            // Drops repeats but keeps the first position, so the order of preference survives.
            for (const auto& s : seen) dup = dup || s == code;
            if (dup) continue;
            seen.push_back(code);
            CFStringRef s = makeString(code);
            if (s == nullptr) {
                CFRelease(array);
                return nullptr;
            }
            CFArrayAppendValue(array, s);
            // The array holds its own reference by now, so the one from makeString is given up.
            CFRelease(s);
        }
        // The caller owns the array, which is empty rather than null when there are no names.
        return array;
    } catch (...) {
        return nullptr;
    }
}
