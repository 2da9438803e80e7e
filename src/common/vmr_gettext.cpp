// Catalogue reader state: the list of bindings (never freed) and the current domain.
// Each binding remembers which file its catalogue came from and for which request
// (category and locale list), so a repeated request skips the file search and a request
// for another locale loads that locale's file. While nothing is loaded for a request, every
// lookup searches again (a few failed stat calls), so a catalogue an administrator installs
// while an application runs is used from its next lookup on.
#include "common/vmr_gettext.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>

#include "common/CAppLog.h"
#include "common/CMoCatalog.h"
#include "common/safe_string.h"

struct vmr_binding {
    vmr_binding* next = nullptr;
    char domain[VMR_MAX_PATH] = {};
    char directory[VMR_MAX_PATH] = {};
    CMoCatalog catalog;
    std::string loadedPath;    // file of the loaded catalogue
    std::string loadedFor;     // category and locale list it was found for
    // The last file refused as corrupt, so it is not read and logged again until it changes.
    std::string refusedPath;
    struct stat refusedStat {};
};

namespace {

vmr_binding* g_bindings = nullptr;
char g_currentDomain[VMR_MAX_PATH] = "messages";
const char* const g_categoryNames[] = {nullptr, "LC_COLLATE", "LC_CTYPE", "LC_MONETARY",
                                       "LC_NUMERIC", "LC_TIME", "LC_MESSAGES"};

vmr_binding* findBinding(const char* domain)
{
    for (vmr_binding* b = g_bindings; b != nullptr; b = b->next) {
        if (std::strcmp(b->domain, domain) == 0) return b;
    }
    return nullptr;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Tries one locale name; true when the binding's catalogue now holds its file.
bool tryLocale(vmr_binding* b, const std::string& locale, const char* category)
{
    std::string path = std::string(b->directory) + "/" + locale + "/" + category + "/" + b->domain + ".mo";
    if (path.size() >= VMR_MAX_PATH) return false;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (b->catalog.isLoaded() && b->loadedPath == path) return true;
    if (b->refusedPath == path && sameFile(b->refusedStat, st)) return false;
    b->loadedPath.clear();
    const long rc = b->catalog.loadFile(path);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CMoCatalog::loadFile", rc,
                              "catalogue %s refused", path.c_str());
        b->refusedPath = path;
        b->refusedStat = st;
        return false;
    }
    b->loadedPath = path;
    return true;
}

// Searches the locale list for a catalogue of the binding's domain.
bool lookupMofile(vmr_binding* b, const std::string& localeList, const char* category)
{
    size_t start = 0;
    while (start <= localeList.size()) {
        size_t end = localeList.find(':', start);
        if (end == std::string::npos) end = localeList.size();
        const std::string name = localeList.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        if (name == "C" || name == "POSIX") break;
        // A locale name never leaves the catalogue directory.
        if (name.find('/') != std::string::npos || name == "." || name == "..") continue;
        if (tryLocale(b, name, category)) return true;
    }
    return false;
}

// The whole locale list first; when nothing is found and the list names a country, the
// list cut at its first '-' once more ("de-at" then "de"; "fr-ca:de-de" then "fr").
bool searchWithLanguageFallback(vmr_binding* b, const std::string& localeList, const char* category)
{
    if (lookupMofile(b, localeList, category)) return true;
    const size_t dash = localeList.find('-');
    return dash != std::string::npos && lookupMofile(b, localeList.substr(0, dash), category);
}

}  // namespace

const char* vmr_bindtextdomain(const char* domain, const char* directory)
{
    // A refusal changes nothing: an earlier binding of the domain stays as it was.
    if (domain == nullptr || domain[0] == '\0' || std::strlen(domain) >= VMR_MAX_PATH ||
        std::strchr(domain, '/') != nullptr || directory == nullptr || directory[0] != '/' ||
        std::strlen(directory) >= VMR_MAX_PATH)
        return nullptr;
    vmr_binding* b = findBinding(domain);
    if (b == nullptr) {
        b = new (std::nothrow) vmr_binding();
        if (b == nullptr) return nullptr;
        safe_strlcpyA(b->domain, domain, sizeof b->domain);
        b->next = g_bindings;
        g_bindings = b;
    }
    safe_strlcpyA(b->directory, directory, sizeof b->directory);
    // Forget what was found before so the next lookup searches (and loads) again.
    unmapit(b);
    b->refusedPath.clear();
    return b->domain;
}

const char* vmr_textdomain(const char* domain)
{
    if (domain != nullptr)
        safe_strlcpyA(g_currentDomain, domain[0] != '\0' ? domain : "messages", sizeof g_currentDomain);
    return g_currentDomain;
}

const char* vmr_bind_textdomain_codeset(const char*, const char*)
{
    return nullptr;
}

const char* vmr_dcngettext(const char* domain, const char* msgid, const char* msgidPlural,
                           unsigned long n, int category, const char* localeList)
{
    // Plural forms are not interpreted: the key is chosen by n alone, and an entry is
    // found by its singular key, answering its first translation.
    const char* key = n == 1 ? msgid : msgidPlural;
    if (key == nullptr) return nullptr;
    if (domain == nullptr) domain = g_currentDomain;
    if (category < 1 || category > 6 || localeList == nullptr ||
        std::strlen(localeList) >= VMR_MAX_PATH)
        return key;
    vmr_binding* b = findBinding(domain);
    if (b == nullptr) return key;
    try {
        const std::string request = std::string(g_categoryNames[category]) + "\n" + localeList;
        if (!(b->catalog.isLoaded() && b->loadedFor == request)) {
            b->loadedFor.clear();
            if (!searchWithLanguageFallback(b, localeList, g_categoryNames[category])) {
                return key;
            }
            b->loadedFor = request;
        }
    } catch (...) {
        return key;
    }
    const char* found = b->catalog.find(key);
    return found != nullptr ? found : key;
}

const char* vmr_gettextl(const char* msgid, const char* localeList)
{
    return vmr_dcngettext(nullptr, msgid, nullptr, 1, VMR_LC_MESSAGES, localeList);
}

const char* vmr_gettext(const char* msgid) { return msgid; }
const char* vmr_dgettext(const char*, const char* msgid) { return msgid; }
const char* vmr_dcgettext(const char*, const char* msgid, int) { return msgid; }

const char* vmr_ngettext(const char* msgid, const char* msgidPlural, unsigned long n)
{
    return n == 1 ? msgid : msgidPlural;
}

const char* vmr_dngettext(const char*, const char* msgid, const char* msgidPlural, unsigned long n)
{
    return n == 1 ? msgid : msgidPlural;
}

const char* getCharset()
{
    vmr_binding* b = findBinding(g_currentDomain);
    if (b == nullptr || !b->catalog.isLoaded()) return "";
    return b->catalog.charset().c_str();
}

void unmapit(vmr_binding* binding)
{
    if (binding == nullptr) return;
    binding->catalog.clear();
    binding->loadedPath.clear();
    binding->loadedFor.clear();
}

void unmapdb(const char* domain)
{
    if (domain != nullptr) unmapit(findBinding(domain));
}

int check_ver_magic(const void* data, unsigned int length, uint32_t* magic)
{
    return CMoCatalog::checkVersionMagic(data, length, magic);
}

void tolowercase(char* text)
{
    for (; text != nullptr && *text != '\0'; ++text)
        *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}
