// Conversions between the CoreFoundation-style value layer and native types.
#include "common/CoreFoundationUtils.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <sys/stat.h>

#include "common/CAppLog.h"
#include "common/CAtomicFile.h"
#include "common/CPropertyList.h"
#include "common/StatusCodes.h"
#include "platform/CFLocale.h"
#include "platform/CWholeFileReader.h"

// Moves values between CoreFoundation-style objects and native types: test the input, call the
// value layer, turn the outcome into a status code. Text goes through the three-argument
// CFStringToSTDString, where a null string is an empty success, while null numbers and data are
// refused. The Convert overloads just forward, chosen by argument types. Time stamps are written
// and parsed with one formatter helper, and property-list files pass through memory as a whole.
// Temporary objects sit in auto_cfref holders, so early returns release them; results handed out
// as raw references are the caller's to release.
long CoreFoundationUtils::CFStringToSTDString(CFStringRef string, std::string& out, unsigned int bufferSize)
{
    out.clear();
    // A null string counts as empty text, not as an error. GetLangCode relies on this for a locale
    // without a country.
    if (string == nullptr) return GLOBAL_SUCCESS;
    try {
        // A direct pointer may be unavailable even for a valid string, hence the buffer path
        // below. When there is one, bufferSize plays no part, so it is not a general limit on the
        // length of the result.
        if (const char* direct = CFStringGetCStringPtr(string, kCFStringEncodingUTF8)) {
            out = direct;
            return GLOBAL_SUCCESS;
        }
        // There must be room for at least the terminating NUL.
        if (bufferSize == 0) return GLOBAL_ERROR_UNEXPECTED;
        std::vector<char> buffer(bufferSize);
        // The text has to fit together with its NUL: a bufferSize of 1024 takes at most 1023 bytes
        // of UTF-8. Longer text fails here and is not cut short.
        if (!CFStringGetCString(string, buffer.data(), static_cast<CFIndex>(bufferSize), kCFStringEncodingUTF8))
            return GLOBAL_ERROR_UNEXPECTED;
        out = buffer.data();
    } catch (...) {
        // An exception from the vector or the string ends here as a status code, with out empty.
        out.clear();
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    return GLOBAL_SUCCESS;
}

// For callers that need no status: a null string, an empty string and a failed conversion all come
// back as "".
std::string CoreFoundationUtils::CFStringToSTDString(CFStringRef string)
{
    std::string out;
    if (CFStringToSTDString(string, out, DEFAULT_STRING_BUFFER) != GLOBAL_SUCCESS) out.clear();
    return out;
}

std::string CoreFoundationUtils::CFErrorToString(CFErrorRef error)
{
    if (error == nullptr) return std::string();
    try {
        // The description is a copy that this function owns, so it needs a holder. The domain
        // fetched below comes from a Get call, stays the error's property and must not be
        // released.
        auto_cfref<CFStringRef> description(CFErrorCopyDescription(error));
        // 64 bits need at most 16 hex digits plus the NUL, so 17 of the 24 bytes: -1 becomes
        // ffffffffffffffff.
        char code[24];
        // A negative code shows as its 64-bit two's complement.
        snprintf(code, sizeof code, "%" PRIx64, static_cast<uint64_t>(static_cast<int64_t>(CFErrorGetCode(error))));
        return "Error occurred. Domain: " + CFStringToSTDString(CFErrorGetDomain(error)) + " Code: 0x" + code +
               "Description: " + CFStringToSTDString(description.get());
    } catch (...) {
        return std::string();
    }
}

namespace {

// Reads the number as the signed type Native of the same width and hands it out as
// Unsigned; logged under the public operation's name.
template <typename Native, typename Unsigned>
long numberToUnsigned(const char* caller, CFNumberRef number, CFNumberType type, Unsigned& out)
{
    // Set first, so that a null number leaves 0 in out and not the caller's old value.
    out = 0;
    if (number == nullptr) {
        CAppLog::LogDebugMessage(caller, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, "CFNumberRef is NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    Native value = 0;
    // A value that does not fit Native is reported as a failure: 3000000000 held as a 64-bit
    // number is too large for an int. The same value made by UnsignedIntToCFNumber is stored as
    // -1294967296 and reads back here as 3000000000.
    const bool exact = CFNumberGetValue(number, type, &value);
    // The cast keeps the bits, so -1 read as an int becomes 4294967295. It runs before the check,
    // so after a failure out holds whatever the call left in value; callers go by the return code.
    out = static_cast<Unsigned>(value);
    if (!exact) {
        CAppLog::LogDebugMessage(caller, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, "CFNumberGetValue failed");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return GLOBAL_SUCCESS;
}

}  // namespace

long CoreFoundationUtils::CFNumberToUnsignedInt(CFNumberRef number, unsigned int& out)
{
    // Native and the number type must agree in width, because CFNumberGetValue writes through a
    // plain pointer to Native. Unsigned is deduced from out, and __func__ puts this function's
    // name in the log.
    return numberToUnsigned<int>(__func__, number, kCFNumberIntType, out);
}

long CoreFoundationUtils::CFNumberToUnsignedLong(CFNumberRef number, unsigned long& out)
{
    // The same pairing for long, which is 64 bits wide on 64-bit Linux and macOS.
    return numberToUnsigned<long>(__func__, number, kCFNumberLongType, out);
}

long CoreFoundationUtils::CFDataToVector(CFDataRef data, std::vector<unsigned char>& out)
{
    if (data == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFDataRef is NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    try {
        const auto length = static_cast<size_t>(CFDataGetLength(data));
        // Empty data is valid input and gives an empty vector, although VectorToCFData refuses an
        // empty vector in the other direction.
        out.assign(length, 0);
        // An empty vector may have a null data pointer, which memcpy does not accept even for a
        // length of 0.
        if (length != 0) std::memcpy(out.data(), CFDataGetBytePtr(data), length);
    } catch (...) {
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    return GLOBAL_SUCCESS;
}

long CoreFoundationUtils::CFDataToSockaddr(CFDataRef data, sockaddr_storage& out)
{
    if (data == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFDataRef is NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    const auto length = static_cast<size_t>(CFDataGetLength(data));
    // Shorter data is accepted because address families differ in size: a sockaddr_in has 16 bytes
    // on Linux, a sockaddr_in6 has 28, and sockaddr_storage holds either.
    if (length > sizeof(sockaddr_storage)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Data is not of the appropriate size");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // Bytes of out beyond length keep what the caller had there, and empty data leaves all of out
    // as it was. Clear out beforehand if the rest matters.
    if (length != 0) std::memcpy(&out, CFDataGetBytePtr(data), length);
    return GLOBAL_SUCCESS;
}

long CoreFoundationUtils::CFDataToSocket(CFDataRef data, int& out)
{
    if (data == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFDataRef is NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // The size must match exactly, since the data is the raw int written by SocketToCFData, in the
    // machine's own byte order.
    if (CFDataGetLength(data) != static_cast<CFIndex>(sizeof(int))) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Data is not of the appropriate size");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // Copied bytewise because the data's byte pointer need not be aligned for an int. What is
    // copied is the descriptor number; the descriptor itself is not duplicated.
    std::memcpy(&out, CFDataGetBytePtr(data), sizeof(int));
    return GLOBAL_SUCCESS;
}

// Whatever reference out held before is overwritten without a release, and a failure leaves it
// null. The other conversions that fill a raw reference from a create call do the same.
long CoreFoundationUtils::STDStringToCFString(std::string text, CFStringRef& out)
{
    // Taken up to the first NUL, as a C string.
    out = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
    if (out == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to create CFString");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return GLOBAL_SUCCESS;
}

long CoreFoundationUtils::UnsignedIntToCFNumber(unsigned int value, CFNumberRef& out)
{
    // The value is stored as a signed int with the same bits: 4294967295 goes in as -1.
    // CFNumberToUnsignedInt casts it back, but code that reads the number as signed sees the
    // negative value.
    out = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &value);
    if (out == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to create CFNumber");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return GLOBAL_SUCCESS;
}

long CoreFoundationUtils::UnsignedLongToCFNumber(unsigned long value, CFNumberRef& out)
{
    // Values above LONG_MAX are stored as negative numbers with the same bits, and
    // CFNumberToUnsignedLong restores them.
    out = CFNumberCreate(kCFAllocatorDefault, kCFNumberLongType, &value);
    if (out == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to create CFNumber");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return GLOBAL_SUCCESS;
}

long CoreFoundationUtils::VectorToCFData(std::vector<unsigned char> bytes, CFDataRef& out)
{
    // Refused before the create call, so out stays untouched here, unlike after a failed create.
    if (bytes.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Data is empty");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    out = CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()));
    if (out == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to create CFData");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return GLOBAL_SUCCESS;
}

long CoreFoundationUtils::SockaddrToCFData(sockaddr address, CFDataRef& out)
{
    // The data holds exactly a plain sockaddr, 16 bytes on Linux, which is enough for an IPv4
    // address and port. A sockaddr_in6 is larger and does not fit this parameter.
    out = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const uint8_t*>(&address), sizeof address);
    if (out == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to create CFData");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return GLOBAL_SUCCESS;
}

long CoreFoundationUtils::SocketToCFData(int socket, CFDataRef& out)
{
    // Stores the descriptor number as sizeof(int) raw bytes, the form that CFDataToSocket checks
    // for. The socket's ownership does not change.
    out = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const uint8_t*>(&socket), sizeof socket);
    if (out == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to create CFData");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return GLOBAL_SUCCESS;
}

long CoreFoundationUtils::CFArrayCreateWithSTDStringList(const std::list<std::string>& strings,
                                                         auto_cfref<CFMutableArrayRef>& out)
{
    // An empty list is refused before out is touched. Later failures come after the reset, so out
    // may then hold an array with only the first items.
    if (strings.empty()) return GLOBAL_ERROR_BAD_PARAMETER;
    out.reset(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
    if (!out) return GLOBAL_ERROR_MEMALLOC_FAILED;
    for (const auto& s : strings) {
        // The array's callbacks retain what is appended, so the holder can drop its own reference
        // at the end of each round.
        auto_cfref<CFStringRef> item(CFStringCreateWithCString(kCFAllocatorDefault, s.c_str(), kCFStringEncodingUTF8));
        if (!item) return GLOBAL_ERROR_MEMALLOC_FAILED;
        // CFArrayAppendValue returns nothing, so an unchanged count is the sign that the append
        // failed.
        const CFIndex before = CFArrayGetCount(out.get());
        CFArrayAppendValue(out.get(), item.get());
        if (CFArrayGetCount(out.get()) == before) return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    return GLOBAL_SUCCESS;
}

// The argument types choose the conversion, so generic code can call one name for all the pairs.
long CoreFoundationUtils::ConvertCFTypeToNativeType(CFStringRef in, std::string& out)
{
    return CFStringToSTDString(in, out, DEFAULT_STRING_BUFFER);
}
long CoreFoundationUtils::ConvertCFTypeToNativeType(CFNumberRef in, unsigned int& out)
{
    return CFNumberToUnsignedInt(in, out);
}
long CoreFoundationUtils::ConvertCFTypeToNativeType(CFNumberRef in, unsigned long& out)
{
    return CFNumberToUnsignedLong(in, out);
}
long CoreFoundationUtils::ConvertCFTypeToNativeType(CFDataRef in, std::vector<unsigned char>& out)
{
    return CFDataToVector(in, out);
}
long CoreFoundationUtils::ConvertCFTypeToNativeType(CFDataRef in, sockaddr_storage& out)
{
    return CFDataToSockaddr(in, out);
}
// A signed int paired with CFDataRef means a socket; plain numbers use the unsigned overloads with
// CFNumberRef.
long CoreFoundationUtils::ConvertCFTypeToNativeType(CFDataRef in, int& out)
{
    return CFDataToSocket(in, out);
}
long CoreFoundationUtils::ConvertNativeTypeToCFType(std::string in, CFStringRef& out)
{
    return STDStringToCFString(std::move(in), out);
}
long CoreFoundationUtils::ConvertNativeTypeToCFType(unsigned int in, CFNumberRef& out)
{
    return UnsignedIntToCFNumber(in, out);
}
long CoreFoundationUtils::ConvertNativeTypeToCFType(unsigned long in, CFNumberRef& out)
{
    return UnsignedLongToCFNumber(in, out);
}
long CoreFoundationUtils::ConvertNativeTypeToCFType(std::vector<unsigned char> in, CFDataRef& out)
{
    return VectorToCFData(std::move(in), out);
}
long CoreFoundationUtils::ConvertNativeTypeToCFType(sockaddr in, CFDataRef& out)
{
    return SockaddrToCFData(in, out);
}
// An int becomes data, not a number: 5 is treated as a socket, while 5u selects the CFNumber
// overload.
long CoreFoundationUtils::ConvertNativeTypeToCFType(int in, CFDataRef& out)
{
    return SocketToCFData(in, out);
}

long CoreFoundationUtils::GetLangCode(std::string& out)
{
    // out is filled again only on the last step, so every failure below leaves it empty.
    out.clear();
    auto_cfref<CFLocaleRef> locale(CFLocaleCopyCurrent());
    if (!locale) {
        // No usable locale in the environment (unset, "C" or "POSIX") is the ordinary default:
        // messages stay untranslated. Not an error worth a log line at error level.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "No locale is set: messages are not translated");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // Both values come from Get calls and belong to the locale, so its holder has to outlive the
    // conversions below.
    auto language = static_cast<CFStringRef>(CFLocaleGetValue(locale.get(), kCFLocaleLanguageCode));
    if (language == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFLocaleGetValue(kCFLocaleLanguageCode) returned NULL");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // A locale without a country ("de") still names its language.
    auto country = static_cast<CFStringRef>(CFLocaleGetValue(locale.get(), kCFLocaleCountryCode));
    std::string code = CFStringToSTDString(language);
    if (code.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Could not get the locale information");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // A null country converts to "", which leaves the bare language code.
    const std::string countryCode = CFStringToSTDString(country);
    if (!countryCode.empty()) code += "-" + countryCode;
    // Language "de" with country "DE" gives "de-DE" and then "de-de". The cast to unsigned char is
    // needed because tolower is undefined for negative values other than EOF.
    for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out = code;
    return GLOBAL_SUCCESS;
}

long CoreFoundationUtils::GetPreferredLanguage(auto_cfref<CFStringRef>& out)
{
    auto_cfref<CFArrayRef> languages(CFLocaleCopyPreferredLanguages());
    if (!languages) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFLocaleCopyPreferredLanguages() returned NULL");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (CFArrayGetCount(languages.get()) == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PreferredLanguages array is empty");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // The list is in order of preference, so index 0 is the user's first choice.
    auto first = static_cast<CFStringRef>(CFArrayGetValueAtIndex(languages.get(), 0));
    if (first == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFArrayGetValueAtIndex returned NULL");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // The element belongs to the array, which is released on return, so the caller gets a copy of
    // its own.
    out.reset(CFStringCreateCopy(kCFAllocatorDefault, first));
    return GLOBAL_SUCCESS;
}

long CoreFoundationUtils::ParseIPCUConfigurationServerAddressField(CFStringRef field, std::string& host,
                                                                   std::string& user, std::string& password)
{
    // Parts that the field lacks are not written: without an '@', user and password keep the
    // caller's values. Callers should pass them in empty.
    std::string text;
    long rc = CFStringToSTDString(field, text, DEFAULT_STRING_BUFFER);
    if (rc != GLOBAL_SUCCESS) return rc;
    static const char scheme[] = "ipsec://";
    const size_t at = text.find(scheme);
    // A null or empty field ends here too, since it converts to empty text. The scheme may stand
    // anywhere in the text, and what precedes it is ignored.
    if (text.size() < sizeof scheme - 1 || at == std::string::npos) return GLOBAL_ERROR_UNEXPECTED;
    try {
        // sizeof counts the NUL, so the scheme is 9 - 1 = 8 characters long.
        const std::string rest = text.substr(at + sizeof scheme - 1);
        const size_t sign = rest.find('@');
        if (sign == std::string::npos) {
            host = rest;
            return GLOBAL_SUCCESS;
        }
        const std::string credential = rest.substr(0, sign);
        host = rest.substr(sign + 1);
        const size_t colon = credential.find(':');
        if (colon == std::string::npos) {
            user = credential;
        } else {
            user = credential.substr(0, colon);
            password = credential.substr(colon + 1);
        }
    } catch (...) {
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    return GLOBAL_SUCCESS;
}

long CoreFoundationUtils::FileExistsAtPath(std::string path, bool& exists)
{
    if (path.empty()) return GLOBAL_ERROR_BAD_PARAMETER;
    struct stat st {};
    // Any kind of entry counts, directories included. stat follows symbolic links, so a link whose
    // target is gone reads as not existing.
    if (stat(path.c_str(), &st) == 0) {
        exists = true;
        return GLOBAL_SUCCESS;
    }
    // Saved at once, because later calls may change errno.
    const int err = errno;
    exists = false;
    // These two errors simply mean that nothing is there. Others, such as EACCES, also answer
    // false with success, and the log line is the only trace that the answer is uncertain.
    if (err != ENOENT && err != ENOTDIR)
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "stat(%s) error:%s", path.c_str(), std::strerror(err));
    return GLOBAL_SUCCESS;
}

namespace {

// A formatter of the value layer with the pattern given, or DEFAULT_DATE_FORMAT.
auto_cfref<CFDateFormatterRef> newDateFormatter(CFStringRef format)
{
    // No date or time style is chosen, because the pattern set below decides the whole layout.
    auto_cfref<CFDateFormatterRef> formatter(
        CFDateFormatterCreate(kCFAllocatorDefault, nullptr, kCFDateFormatterNoStyle, kCFDateFormatterNoStyle));
    if (!formatter) return formatter;
    // Declared outside the if so that the default pattern is still alive when format, which then
    // points to it, is used below.
    auto_cfref<CFStringRef> defaultFormat;
    if (format == nullptr) {
        defaultFormat.reset(CFStringCreateWithCString(kCFAllocatorDefault, CoreFoundationUtils::DEFAULT_DATE_FORMAT,
                                                      kCFStringEncodingUTF8));
        if (!defaultFormat) return auto_cfref<CFDateFormatterRef>();
        format = defaultFormat.get();
    }
    CFDateFormatterSetFormat(formatter.get(), format);
    return formatter;
}

}  // namespace

long CoreFoundationUtils::GetCurrentTime(auto_cfref<CFStringRef>& out, CFStringRef format, int offset)
{
    // Absolute time is a floating-point count of seconds, so the offset adds directly and the
    // milliseconds survive; -60 gives a minute ago.
    auto_cfref<CFDateRef> now(CFDateCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + offset));
    if (!now) return GLOBAL_ERROR_MEMALLOC_FAILED;
    auto_cfref<CFDateFormatterRef> formatter = newDateFormatter(format);
    if (!formatter) return GLOBAL_ERROR_MEMALLOC_FAILED;
    CFStringRef text = CFDateFormatterCreateStringWithDate(kCFAllocatorDefault, formatter.get(), now.get());
    if (text == nullptr) return GLOBAL_ERROR_MEMALLOC_FAILED;
    // The caller's old string is released only now that the new one exists.
    out.reset(text);
    return GLOBAL_SUCCESS;
}

long CoreFoundationUtils::CompareTimeStamps(CFStringRef first, CFStringRef second, CFComparisonResult& out)
{
    // The stamps are compared as dates because their text starts with the month: "12-31-23 ..."
    // sorts after "01-01-24 ..." as text although it is earlier.
    auto_cfref<CFDateFormatterRef> formatter = newDateFormatter(nullptr);
    if (!formatter) return GLOBAL_ERROR_MEMALLOC_FAILED;
    auto_cfref<CFDateRef> a(CFDateFormatterCreateDateFromString(kCFAllocatorDefault, formatter.get(), first, nullptr));
    auto_cfref<CFDateRef> b(CFDateFormatterCreateDateFromString(kCFAllocatorDefault, formatter.get(), second, nullptr));
    if (!a || !b) return GLOBAL_ERROR_MEMALLOC_FAILED;
    out = CFDateCompare(a.get(), b.get(), nullptr);
    return GLOBAL_SUCCESS;
}

long CoreFoundationUtils::ParseFileToDict(std::string path, CFDictionaryRef& out)
{
    if (path.empty()) return GLOBAL_ERROR_BAD_PARAMETER;
    std::vector<unsigned char> bytes;
    CWholeFileReader::Options options;
    // Limits how much of an oversized file can be loaded into memory.
    options.maxSize = MAX_PROPERTY_LIST_FILE_SIZE;
    const CWholeFileReader::Result read = CWholeFileReader::Read(path, options, bytes);
    if (!read.ok()) {
        // The message names a CoreFoundation call, but the number comes from CWholeFileReader.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFURLCreateDataAndPropertiesFromResource returned with error code: %d",
                      read.error);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (bytes.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Could not get data from plist file.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    std::string reason;
    auto_cfref<CFPropertyListRef> value(CPropertyList::CreateFromXMLData(bytes, reason));
    if (!value) {
        if (reason.empty()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFPropertyListCreateFromXMLData returned NULL.");
        } else {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFPropertyListCreateFromXMLData returned with error: %s",
                          reason.c_str());
        }
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // A property list may have another type at its top, such as an array, so the type is tested
    // before the cast.
    if (CFGetTypeID(value.get()) != CFDictionaryGetTypeID()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpect plist type.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // detach hands the reference to the caller; without it the holder would release the dictionary
    // on return.
    out = static_cast<CFDictionaryRef>(value.detach());
    return GLOBAL_SUCCESS;
}

long CoreFoundationUtils::WriteDictionaryToFile(const std::string& path, CFDictionaryRef dict)
{
    // The null test has to come before CFGetTypeID, which needs a real object.
    if (path.empty() || dict == nullptr || CFGetTypeID(dict) != CFDictionaryGetTypeID())
        return GLOBAL_ERROR_BAD_PARAMETER;
    std::string xml;
    // The XML is built completely in memory first, so a dictionary that cannot be written as a
    // property list leaves the existing file alone.
    if (!CPropertyList::CreateXMLData(dict, xml)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFPropertyListCreateXMLData returned NULL.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    const long rc = CAtomicFile::WriteFile(path, xml.data(), xml.size(), CAtomicFile::MODE_MACHINE_WIDE,
                                           CAtomicFile::KEEP_EXISTING_MODE);
    if (rc != GLOBAL_SUCCESS) {
        // The exact code goes to the log, since the caller gets just the general error.
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CAtomicFile::WriteFile", rc);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return GLOBAL_SUCCESS;
}
