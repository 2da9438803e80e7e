// The user's locale and preferred languages for the CoreFoundation-style layer, taken from
// the process environment: LC_ALL, else LC_MESSAGES, else LANG names the locale; "C" or
// "POSIX" (or unset) means "no translation". Unless it does, LANGUAGE, a colon-separated
// list, is read too: its first name that parses is the current locale in place of that one
// (the rest of the list does not change it), and the whole list, then the locale, gives the
// preferred languages. The library's message catalogues follow the current locale alone.
// The library never calls setlocale(3). The environment reader can be replaced (tests); any
// thread may call these.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/CFBase.h"

class CFLocaleObject;
using CFLocaleRef = const CFLocaleObject*;

using CFLocaleKey = const char*;
extern const CFLocaleKey kCFLocaleLanguageCode;
extern const CFLocaleKey kCFLocaleCountryCode;

// The current locale, or null when the environment names none (unset, "C", "POSIX") or
// only names that cannot be parsed. Create rule.
CFLocaleRef CFLocaleCopyCurrent();
// The locale's language (e.g. "de") or country (e.g. "DE") as a string, null when it has
// none. Get rule.
CFTypeRef CFLocaleGetValue(CFLocaleRef locale, CFLocaleKey key);
// The preferred languages, most preferred first, each "de" or "de-DE"; null when the
// list cannot be built (an empty array when the environment names no language).
CFArrayRef CFLocaleCopyPreferredLanguages();

namespace CFLocaleEnvironment {
// Answers the value of an environment variable, or nothing when it is unset.
using Reader = std::function<std::optional<std::string>(const std::string& name)>;
// Replaces the environment reader; an empty function restores getenv(3).
void SetReader(Reader reader);
}
