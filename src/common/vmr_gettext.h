// The library's own reader of GNU message catalogues: domain bindings (domain name ->
// catalogue directory), one loaded catalogue per domain, and lookups that answer the
// translation or the English key itself. A catalogue file is
// <directory>/<locale>/<category>/<domain>.mo; a locale list without a catalogue is tried
// again cut at its first '-' ("de-at" falls back to "de").
// The binding functions carry the vmr_ prefix so they never interpose on the C library's
// gettext of the same names, which other code in the process may use.
// Not thread-safe: MsgCatalog serialises every call with its lock.
#pragma once

#include <cstdint>

struct vmr_binding;

// Binds domain to an absolute directory (shorter than VMR_MAX_PATH); the catalogue is
// (re)loaded on the next lookup. Answers the domain, or null when refused; a refusal
// leaves an existing binding of the domain as it was.
const char* vmr_bindtextdomain(const char* domain, const char* directory);
// Sets the current domain (an empty string sets "messages"); answers the current domain.
const char* vmr_textdomain(const char* domain);
const char* vmr_bind_textdomain_codeset(const char* domain, const char* codeset);

// The translation of a key in domain (null: the current one) for the locale list (names
// separated by ':'), category 1..6 (6 = LC_MESSAGES). The key is msgid when n is 1, else
// the plural msgid (null when that key is null); a catalogue entry is found by its
// singular text and answers its first translation. Without a translation: the key. The
// answer stays valid until the next call.
const char* vmr_dcngettext(const char* domain, const char* msgid, const char* msgidPlural,
                           unsigned long n, int category, const char* localeList);
const char* vmr_gettextl(const char* msgid, const char* localeList);
// Without a locale there is nothing to look up: these answer the English text.
const char* vmr_gettext(const char* msgid);
const char* vmr_dgettext(const char* domain, const char* msgid);
const char* vmr_dcgettext(const char* domain, const char* msgid, int category);
const char* vmr_ngettext(const char* msgid, const char* msgidPlural, unsigned long n);
const char* vmr_dngettext(const char* domain, const char* msgid, const char* msgidPlural, unsigned long n);

// Character set named by the loaded catalogue of the current domain, or "".
const char* getCharset();
// Releases the catalogue loaded for domain (the binding stays).
void unmapdb(const char* domain);
void unmapit(vmr_binding* binding);
int check_ver_magic(const void* data, unsigned int length, uint32_t* magic);
void tolowercase(char* text);

constexpr unsigned int VMR_MAX_PATH = 1024;
constexpr int VMR_LC_MESSAGES = 6;
