// Process-wide front of the message catalogues: every text shown to a user is written in
// English in the code and translated here. The main domain "Quellaport" is read from
// <installation directory>/l10n, the fallback domain "MorrowlineDefault" from
// <graphical client's resources directory>/l10n, both directories taken from the storage
// path (CStoragePath) when the domains are bound; the locale comes from the environment
// unless given.
// Messages with arguments are formatted by our own substitution routine: a translation is
// never used as a printf format. Any thread may translate; all catalogue state and every
// call into the catalogue reader is serialised by sm_bigGettextLock. Lock order:
// sm_bigGettextLock, then the storage path's instance lock (taken to find the folders).
#pragma once

#include <list>
#include <string>
#include <vector>

#include "common/MsgWithArg.h"

class CManualLock;

class MsgCatalog
{
public:
    virtual ~MsgCatalog() = default;

    static void initMsgCatalog(const std::string& locale);
    static void init(const std::string& domain, const std::string& fallbackDomain, std::string locale);
    // Binds and selects the domain; false when its catalogue names a character set other
    // than UTF-8 (compared without regard to case).
    static bool setCatalog(const std::string& domain, const std::string& fallbackDomain);

    static void getMessage(const char* msgid, std::string& out);
    // The translation of msgid (msgid itself when the catalogue has none).
    static std::string translate(const char* msgid);
    // The translation of msgid when n is 1, else of the plural msgid; untranslated, that
    // text itself.
    static void getMessage(const char* msgid, const char* pluralMsgid, unsigned int n, std::string& out);
    static void getMessage(MsgWithArg& message, std::string& out, bool translate);

    // Decodes numeric character entities ("&#65;", "&#x41;") in place, as UTF-8.
    static void translateHtmlEntities(std::string& text);
    // printf of a format from our own code (never a translated text); at most 2047 characters.
    static std::string msgFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Replaces each placeholder of text ("%s", "%d", "%2$s", ...) by the argument it names
    // (an empty text when there is none); "%%" gives "%". At most MAX_ARGUMENTS arguments
    // are used and the result is cut at MAX_FORMATTED_LENGTH bytes.
    static std::string substituteArguments(const std::string& text, const std::list<MsgWithArg::Text>& arguments);
    // The same with arguments in plain strings (each used whole).
    static std::string substituteArguments(const std::string& text, const std::list<std::string>& arguments);

    static long getLangCode(std::string& out);
    static long GetLangCodeFromSupportedLangs(std::vector<std::string> supported, std::string& out,
                                              std::string locale);

    // The catalogue folders of the main and of the fallback domain; empty (logged) when
    // there is no storage path instance.
    static void getLocalizationPath(std::string& out);
    static void getEmbeddedLocalizationPath(std::string& out);
    // Replaces the installation directory when the main domain's directory is formed.
    static void setLocalizationPath(const std::string& path);
    static void setCurrentLocale(const std::string& locale);
    static std::string getCurrentLocale();
    // A number that changes whenever the locale, a catalogue folder or a binding changes,
    // that is whenever a lookup may answer differently; initialises the catalogue first,
    // as a lookup would. Lets a caller keep translated texts until it changes.
    static unsigned long getGeneration();

    static const void* getLocalizationDataPtr();
    static void setLocalizationDataPtr(const void* data);
    static int getLocalizationDataLength();
    static void setLocalizationDataLength(int length);

    // Forgets the current domain so the next setCatalog binds again.
    static void initCatalog();
    // Releases the loaded catalogue of the main domain; the next lookup loads it again.
    static void unmap();

    static constexpr const char* MAIN_DOMAIN = "Quellaport";
    static constexpr const char* FALLBACK_DOMAIN = "MorrowlineDefault";
    static constexpr size_t MAX_ARGUMENTS = 10;
    static constexpr size_t MAX_FORMATTED_LENGTH = 2047;

private:
    static CManualLock& sm_bigGettextLock();
    static void lookup(const char* msgid, const char* pluralMsgid, unsigned long n, bool plural, std::string& out);
};
