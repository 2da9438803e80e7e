// Message catalogues and translation. The static state lives in one function-local object
// so it exists before any static initialiser of another file can translate.
#include "common/MsgCatalog.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <string_view>
#include <strings.h>

#include "common/CAppLog.h"
#include "common/CInstanceSmartPtr.h"
#include "common/CManualLock.h"
#include "common/CStoragePath.h"
#include "common/CoreFoundationUtils.h"
#include "common/SecureString.h"
#include "common/StatusCodes.h"
#include "common/safe_string.h"
#include "common/WipingAllocator.h"
#include "common/vmr_gettext.h"
#include "common/Utf8.h"

namespace {

// Every member is read and written under lock. The lock has to admit the thread that already holds
// it: init keeps it while setCatalog, and below that getLocalizationPath, take it once more.
struct CatalogState {
    CManualLock lock;
    std::string currentCatalog;   // sm_strCurrentCatalog
    std::string fallbackCatalog = MsgCatalog::FALLBACK_DOMAIN;
    std::string currentLocale;    // sm_strCurrentLocale
    std::string localizationPath; // sm_tstrLocalizationPath
    bool initialized = false;     // sm_bInitialized
    // Changed by everything that can change what a lookup answers.
    unsigned long generation = 0;
    // Only the pointer is stored; the memory behind it is neither copied nor freed here.
    const void* localizationData = nullptr;
    int localizationDataLength = 0;
};

CatalogState& state()
{
    // C++ runs the initialiser of a function-local static once even when several threads arrive
    // together, so all of them get the same object and the same lock.
    static CatalogState* s = new CatalogState();  // never destroyed: usable during exit
    return *s;
}

// Looked up in setCatalog only for the side effect of loading the catalogue; the answer is thrown
// away.
constexpr const char* kForceSetupMessage = "DummyMessageToForceMessageCatSetup";

// "<dir>/" + "l10n", without doubling or omitting the separator.
std::string l10nUnder(const std::string& dir)
{
    // An empty directory gives the relative name "l10n", not "/l10n" at the root.
    if (dir.empty()) return "l10n";
    return dir.back() == '/' ? dir + "l10n" : dir + "/l10n";
}

// Cuts a UTF-8 text at most at max bytes without splitting a character.
void cutUtf8(std::string& text, size_t max)
{
    if (text.size() <= max) return;
    // text[end] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the
    // cut would fall inside a character, so the cut moves back to that character's lead byte,
    // which is dropped too. Example: the four bytes 61 E2 82 AC cut at 3 step back over AC and 82
    // to E2 and leave only 61.
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

// The code point of an entity body ("65", "x41"); false when it is not a plain number
// naming a character other than NUL (signs, blanks, surrogates and values above
// U+10FFFF are refused).
bool parseEntity(const std::string& body, unsigned long& cp)
{
    size_t i = 0;
    int base = 10;
    if (!body.empty() && (body[0] == 'x' || body[0] == 'X')) {
        base = 16;
        i = 1;
    }
    // Refuses an empty body and a lone "x", which have no digits.
    if (i >= body.size()) return false;
    cp = 0;
    for (; i < body.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(body[i]);
        unsigned long digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && std::isxdigit(c)) digit = static_cast<unsigned long>(std::tolower(c) - 'a' + 10);
        else return false;
        cp = cp * static_cast<unsigned long>(base) + digit;
        // Tested after each digit, so cp is at most 0x10FFFF before the next multiplication and a
        // digit string of any length cannot overflow. Example: "x41" gives 4, then 4 * 16 + 1 =
        // 65.
        if (cp > 0x10FFFF) return false;
    }
    return cp != 0 && !(cp >= 0xD800 && cp <= 0xDFFF);
}

}  // namespace

CManualLock& MsgCatalog::sm_bigGettextLock()
{
    return state().lock;
}

void MsgCatalog::initMsgCatalog(const std::string& locale)
{
    init(MAIN_DOMAIN, FALLBACK_DOMAIN, locale);
}

void MsgCatalog::init(const std::string& domain, const std::string& fallbackDomain, std::string locale)
{
    CManualLockGuard guard(sm_bigGettextLock());
    CatalogState& s = state();
    if (locale.empty()) getLangCode(locale);  // a failure is logged there; no translation then
    s.initialized = true;
    // The locale is set before the catalogue is selected so that selecting it can load
    // the catalogue and check its character set.
    s.currentLocale = locale;
    // Counted here as well because setCatalog returns early, without counting, when the domain is
    // already the current one, and the locale may still have changed.
    ++s.generation;
    if (!setCatalog(domain, fallbackDomain))
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Error setting the translation catalog %s.", domain.c_str());
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "initialized catalog: %s with locale: %s",
                  s.currentCatalog.c_str(), s.currentLocale.c_str());
}

bool MsgCatalog::setCatalog(const std::string& domain, const std::string& fallbackDomain)
{
    CManualLockGuard guard(sm_bigGettextLock());
    CatalogState& s = state();
    // A current domain is not bound again, even when its folder or fallbackDomain differs from
    // last time; initCatalog clears the name to force a new binding.
    if (domain == s.currentCatalog) return true;
    s.currentCatalog = domain;
    ++s.generation;
    std::string dir;
    getLocalizationPath(dir);
    vmr_bindtextdomain(domain.c_str(), dir.c_str());
    // lookup passes a null domain for its first query and so depends on the selection made here.
    vmr_textdomain(domain.c_str());
    if (!fallbackDomain.empty()) {
        // The fallback is bound but not selected, since lookup names it explicitly. With an empty
        // fallbackDomain the former one stays in use.
        s.fallbackCatalog = fallbackDomain;
        getEmbeddedLocalizationPath(dir);
        vmr_bindtextdomain(fallbackDomain.c_str(), dir.c_str());  // refused when there is no resources directory
    }
    std::string charset = getCharset();
    if (charset.empty()) {
        // No character set may just mean that nothing has been loaded yet, so one lookup forces
        // the load and the question is asked again.
        vmr_gettextl(kForceSetupMessage, s.currentLocale.c_str());
        charset = getCharset();
    }
    if (charset.empty()) return true;  // no catalogue for this locale
    // Only the spelling with the hyphen is accepted: "UTF-8" passes, "UTF8" does not.
    if (strcasecmp(charset.c_str(), "utf-8") == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "The character set is utf-8.");
        return true;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "The specified character set <%s> is unsupported.", charset.c_str());
    return false;
}

// Shared by both lookups; the caller holds the lock.
void MsgCatalog::lookup(const char* msgid, const char* pluralMsgid, unsigned long n, bool plural, std::string& out)
{
    out.clear();
    if (msgid == nullptr || (plural && pluralMsgid == nullptr)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Error getting the translated message. NULL pointer.");
        return;
    }
    // In gettext catalogues the empty id stands for the header entry, so looking it up would show
    // catalogue metadata to the user.
    if (msgid[0] == '\0' || (plural && pluralMsgid[0] == '\0')) return;
    CatalogState& s = state();
    // First use without an explicit init: the empty locale makes init ask getLangCode. init takes
    // the lock that the caller of lookup already holds.
    if (!s.initialized) {
        initMsgCatalog(std::string());
        s.initialized = true;
    }
    // Forces the singular branch below, so that a null plural text is never chosen as the English
    // one.
    if (!plural) {
        pluralMsgid = nullptr;
        n = 1;
    }
    try {
        // The English text for this count: msgid for 1, the plural for everything else including
        // 0. It serves both to detect a missing translation and as the last resort.
        const char* english = n == 1 ? msgid : pluralMsgid;
        const char* text = vmr_dcngettext(nullptr, msgid, pluralMsgid, n, VMR_LC_MESSAGES, s.currentLocale.c_str());
        // A text equal to the English one counts as untranslated and sends the query to the
        // fallback domain. A main translation that happens to be spelled like the English is
        // therefore also replaced by whatever the fallback has.
        if (text == nullptr || std::strcmp(text, english) == 0)
            text = vmr_dcngettext(s.fallbackCatalog.c_str(), msgid, pluralMsgid, n, VMR_LC_MESSAGES,
                                  s.currentLocale.c_str());
        // Copied while the caller still holds the lock, because unmap releases the main catalogue
        // under the same lock.
        out = text != nullptr ? text : english;
    } catch (...) {
        out.clear();
    }
}

void MsgCatalog::getMessage(const char* msgid, std::string& out)
{
    CManualLockGuard guard(sm_bigGettextLock());
    lookup(msgid, nullptr, 1, false, out);
}

std::string MsgCatalog::translate(const char* msgid)
{
    std::string out;
    getMessage(msgid, out);
    return out;
}

void MsgCatalog::getMessage(const char* msgid, const char* pluralMsgid, unsigned int n, std::string& out)
{
    CManualLockGuard guard(sm_bigGettextLock());
    lookup(msgid, pluralMsgid, n, true, out);
}

void MsgCatalog::getMessage(MsgWithArg& message, std::string& out, bool translate)
{
    out.clear();
    if (message.isMessageEmpty()) return;
    // Translation comes before substitution because the catalogue is keyed by the text with its
    // placeholders still in it.
    if (translate) getMessage(message.getMessage(), out);
    else out = message.getMessage();
    // Without arguments the text is not run through substitution at all, so "%%" and "%s" stay as
    // written.
    if (!message.getArguments().empty()) {
        std::string formatted = substituteArguments(out, message.getArguments());
        SecureString<std::string>::Reset(out);
        out.swap(formatted);
    }
    // Runs over the finished text, arguments included: an argument "&#65;" appears as "A", and an
    // invalid entity inside an argument stops the decoding of the whole message.
    translateHtmlEntities(out);
}

namespace {

std::string_view viewOf(const std::string& argument) { return argument; }
std::string_view viewOf(const MsgWithArg::Text& argument) { return {argument.c_str(), argument.length()}; }

// The substitution for arguments held in either kind of string.
template <typename Arguments>
std::string substituteIn(const std::string& text, const Arguments& arguments)
{
    std::string out;
    try {
        // The views point into the caller's list, which outlives this call, so no further copies
        // of the arguments are made.
        std::vector<std::string_view> args;
        for (const auto& a : arguments) {
            // Arguments after the tenth are ignored; a placeholder naming one of them gives an
            // empty text.
            if (args.size() == MsgCatalog::MAX_ARGUMENTS) break;
            args.push_back(viewOf(a));
        }
        // Advanced only by placeholders without a position. Example: "%s %2$s %s" with the
        // arguments a and b gives "a b b", because the second plain "%s" still takes argument 2.
        size_t nextUnnumbered = 1;
        size_t i = 0;
        const size_t len = text.size();
        // The length is tested between pieces, so a single long argument can carry out past the
        // limit; the cut after the loop brings it back.
        while (i < len && out.size() <= MsgCatalog::MAX_FORMATTED_LENGTH) {
            const char c = text[i];
            if (c != '%') {
                out += c;
                ++i;
                continue;
            }
            if (i + 1 == len) {  // a final '%' stays as it is
                out += '%';
                break;
            }
            if (text[i + 1] == '%') {
                out += '%';
                i += 2;
                continue;
            }
            // Position digits and '$', then one conversion character, which is replaced
            // whatever it is ('%d', '%1$d', '%s' all name a string argument).
            size_t j = i + 1;
            while (j < len && std::strchr("$0123456789", text[j]) != nullptr && text[j] != '\0') ++j;
            if (j == len) {  // nothing to convert: the rest stays as it is
                out.append(text, i, std::string::npos);
                break;
            }
            size_t index = 0;
            // The search runs to the end of the text, so a '$' counts only when it lies before j,
            // within this placeholder. Digits without '$' are skipped like a width: "%5d" takes
            // the next unnumbered argument.
            const size_t dollar = text.find('$', i + 1);
            if (dollar != std::string::npos && dollar < j) {
                // Stops once the index is beyond any argument, which keeps a long number from
                // overflowing: "%12345$s" ends at 12 and inserts nothing.
                for (size_t k = i + 1; k < dollar && index <= MsgCatalog::MAX_ARGUMENTS; ++k)
                    index = index * 10 + static_cast<size_t>(text[k] - '0');
            } else {
                index = nextUnnumbered++;
            }
            // Positions count from 1; position 0 (also what "%$s" yields) and positions past the
            // list insert nothing, and the placeholder still disappears.
            if (index >= 1 && index <= args.size()) out += args[index - 1];
            i = j + 1;
        }
        cutUtf8(out, MsgCatalog::MAX_FORMATTED_LENGTH);
    } catch (...) {
        // A failure part-way gives an empty text, not a half-formatted one.
        SecureString<std::string>::Reset(out);
    }
    return out;
}

}  // namespace

std::string MsgCatalog::substituteArguments(const std::string& text, const std::list<MsgWithArg::Text>& arguments)
{
    return substituteIn(text, arguments);
}

std::string MsgCatalog::substituteArguments(const std::string& text, const std::list<std::string>& arguments)
{
    return substituteIn(text, arguments);
}

std::string MsgCatalog::msgFormat(const char* format, ...)
{
    if (format == nullptr) return std::string();
    // One byte more than the longest text, for the terminator.
    char buffer[MAX_FORMATTED_LENGTH + 1];
    va_list args;
    va_start(args, format);
    safe_vsnprintfA(buffer, sizeof buffer, format, args);
    va_end(args);
    std::string out;
    // Measured from the buffer, so it is the length after any truncation; both the copy and the
    // wipe depend on it.
    const size_t used = std::strlen(buffer);
    try {
        out.assign(buffer, used);
    } catch (...) {
        // Caught here so that an allocation failure cannot skip the wipe of the stack buffer.
        out.clear();
    }
    secureWipe(buffer, used);
    return out;
}

void MsgCatalog::translateHtmlEntities(std::string& text)
{
    std::string copy;
    try {
        // Takes the text up to its first NUL, and this copy replaces the original even when it
        // contains no entity. Decoding works on the copy so that an invalid entity can still leave
        // the original alone.
        copy.assign(text.c_str());
        size_t from = 0;
        for (;;) {
            const size_t amp = copy.find("&#", from);
            if (amp == std::string::npos) break;
            const size_t semi = copy.find(';', amp + 2);
            // An entity without its ';' ends the decoding; those decoded before it are kept.
            if (semi == std::string::npos) break;
            unsigned long cp = 0;
            if (!parseEntity(copy.substr(amp + 2, semi - amp - 2), cp)) {
                // An invalid entity leaves the whole text as it was.
                SecureString<std::string>::Reset(copy);
                return;
            }
            std::string encoded;
            appendUtf8(encoded, static_cast<uint32_t>(cp));
            // Each replacement is shorter than the entity it replaces, so the loop ends although
            // it steps back. Example: "&&#35;65;" first becomes "&#65;" and then "A".
            copy.replace(amp, semi + 1 - amp, encoded);
            // A decoded '#' may complete an entity with the '&' before it.
            from = amp > 0 ? amp - 1 : 0;
        }
        SecureString<std::string>::Reset(text);
        text.swap(copy);
    } catch (...) {
        // Out of memory: the text stays as it was.
    }
    // Also reached after an allocation failure, when the copy still holds message text.
    SecureString<std::string>::Reset(copy);
}

long MsgCatalog::getLangCode(std::string& out)
{
    // GetLangCode logs each of its failures itself, and no locale at all only at info level.
    return CoreFoundationUtils::GetLangCode(out);
}

long MsgCatalog::GetLangCodeFromSupportedLangs(std::vector<std::string> supported, std::string& out,
                                               std::string locale)
{
    // With nothing to choose from, out keeps what the caller had in it, unlike on the paths below.
    if (supported.empty()) return GLOBAL_SUCCESS;
    out.clear();
    if (locale.empty()) getLangCode(locale);
    if (locale.empty()) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "MsgCatalog::GetLangCode", GLOBAL_ERROR_UNEXPECTED);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    try {
        // Shorter codes come first, so the general "de" is preferred over "de-at" when the locale
        // is "de-ch". The sort is stable, so codes of equal length keep the caller's order;
        // supported is a by-value copy, so the caller's list is not reordered.
        std::stable_sort(supported.begin(), supported.end(),
                         [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
        // A locale without a country ("de") is all language.
        const std::string language = locale.substr(0, locale.find('-'));
        std::string candidate;
        for (const auto& code : supported) {
            if (code == locale) {
                candidate = code;
                break;
            }
            // The first code of the same language is kept, and the remaining ones are searched
            // only for an exact match.
            if (!candidate.empty()) continue;
            // The code must end after the language or go on with '-', so "de" does not match a
            // code such as "den".
            const bool sameLanguage = code.compare(0, language.size(), language) == 0 &&
                                      (code.size() == language.size() || code[language.size()] == '-');
            if (!sameLanguage) continue;
            // Chinese is decided by region or script, in lower case. "zh-TW" gives "tw" and so
            // "zh-tw"; "zh-Hant-HK", longer than 7, is cut to "hant" with the same result; "zh-SG"
            // gives "zh-cn". The result is one of these two fixed codes, not an entry copied from
            // supported.
            if (language == "zh" && locale.size() > 4) {
                std::string rest = locale.substr(locale.find('-') + 1);
                for (char& c : rest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (locale.size() > 7) rest = rest.substr(0, rest.find('-'));
                candidate = (rest == "tw" || rest == "mo" || rest == "hk" || rest == "hant") ? "zh-tw" : "zh-cn";
                break;
            }
            candidate = code;
        }
        // Empty when no code has the language; the call still returns GLOBAL_SUCCESS, so callers
        // must test out.
        out = candidate;
    } catch (...) {
        out.clear();
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    return GLOBAL_SUCCESS;
}

namespace {

// The catalogue folder under a directory of the storage path (the installation directory
// or the graphical client's resources); empty, and logged under the caller's name, when
// there is no storage path.
template <typename Directory>
void catalogueFolder(const char* caller, Directory directory, std::string& out)
{
    out.clear();
    CInstanceSmartPtr<CStoragePath> storage;
    if (!storage) {
        CAppLog::LogReturnCode(caller, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                               "CInstanceSmartPtr<StoragePath>",
                               static_cast<unsigned int>(CSTORAGEPATH_ERROR_NO_INSTANCE), nullptr,
                               nullptr);
        return;
    }
    out = l10nUnder(directory(*storage));
}

}  // namespace

void MsgCatalog::getLocalizationPath(std::string& out)
{
    CManualLockGuard guard(sm_bigGettextLock());
    // The reference into the shared state stays valid because the guard is held to the end of the
    // function.
    const std::string& replacement = state().localizationPath;
    catalogueFolder(
        __func__,
        [&replacement](const CStoragePath& storage) {
            // The replacement is consulted only once a storage path exists; without one the result
            // is empty even when a replacement is set.
            return replacement.empty() ? storage.GetMainPath() : replacement;
        },
        out);
}

void MsgCatalog::getEmbeddedLocalizationPath(std::string& out)
{
    CManualLockGuard guard(sm_bigGettextLock());
    catalogueFolder(
        __func__, [](const CStoragePath& storage) { return storage.GetUIResourcesPath(); }, out);
}

void MsgCatalog::setLocalizationPath(const std::string& path)
{
    CManualLockGuard guard(sm_bigGettextLock());
    // Read when setCatalog next binds. A domain that is already current keeps its folder until
    // initCatalog has cleared the name.
    state().localizationPath = path;
    ++state().generation;
}

void MsgCatalog::setCurrentLocale(const std::string& locale)
{
    CManualLockGuard guard(sm_bigGettextLock());
    // Does not count as initialisation: if nothing has initialised the catalogue yet, the first
    // lookup runs init and replaces this locale with the one from getLangCode.
    state().currentLocale = locale;
    ++state().generation;
}

unsigned long MsgCatalog::getGeneration()
{
    CManualLockGuard guard(sm_bigGettextLock());
    CatalogState& s = state();
    // Initialising here keeps the caller's first lookup from changing the number just after it was
    // handed out.
    if (!s.initialized) {
        initMsgCatalog(std::string());
        s.initialized = true;
    }
    return s.generation;
}

std::string MsgCatalog::getCurrentLocale()
{
    CManualLockGuard guard(sm_bigGettextLock());
    // Returned by value, so the copy is made under the lock.
    return state().currentLocale;
}

const void* MsgCatalog::getLocalizationDataPtr()
{
    CManualLockGuard guard(sm_bigGettextLock());
    return state().localizationData;
}

void MsgCatalog::setLocalizationDataPtr(const void* data)
{
    CManualLockGuard guard(sm_bigGettextLock());
    state().localizationData = data;
}

int MsgCatalog::getLocalizationDataLength()
{
    CManualLockGuard guard(sm_bigGettextLock());
    return state().localizationDataLength;
}

void MsgCatalog::setLocalizationDataLength(int length)
{
    CManualLockGuard guard(sm_bigGettextLock());
    state().localizationDataLength = length;
}

void MsgCatalog::initCatalog()
{
    CManualLockGuard guard(sm_bigGettextLock());
    state().currentCatalog.clear();
    ++state().generation;
}

void MsgCatalog::unmap()
{
    CManualLockGuard guard(sm_bigGettextLock());
    // Only the main domain is released; the fallback domain is not touched.
    unmapdb(MAIN_DOMAIN);
    // The next lookup reads the file again, which may have changed.
    ++state().generation;
}
