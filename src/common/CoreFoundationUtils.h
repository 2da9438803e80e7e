// Conversions between the CoreFoundation-style values of src/platform and the library's
// own types, the current time as text and the comparison of such time stamps, the user's
// language code that chooses the message catalogue, the server field of a VPN
// configuration, and property-list files. Static, stateless and reentrant: any thread may
// call them.
// Every operation answers a status code: 0, GLOBAL_ERROR_BAD_PARAMETER for null or empty
// input, GLOBAL_ERROR_UNEXPECTED when a value call fails, GLOBAL_ERROR_MEMALLOC_FAILED
// when an array or element cannot be created. Objects handed out belong to the caller.
#pragma once

#include <list>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "platform/CFBase.h"
#include "platform/CFDateFormatter.h"
#include "platform/auto_cfref.h"

class CoreFoundationUtils
{
public:
    // CoreFoundation to native.
    static long CFStringToSTDString(CFStringRef string, std::string& out, unsigned int bufferSize);
    static std::string CFStringToSTDString(CFStringRef string);
    static std::string CFErrorToString(CFErrorRef error);
    static long CFNumberToUnsignedInt(CFNumberRef number, unsigned int& out);
    static long CFNumberToUnsignedLong(CFNumberRef number, unsigned long& out);
    static long CFDataToVector(CFDataRef data, std::vector<unsigned char>& out);
    static long CFDataToSockaddr(CFDataRef data, sockaddr_storage& out);
    static long CFDataToSocket(CFDataRef data, int& out);

    // Native to CoreFoundation.
    static long STDStringToCFString(std::string text, CFStringRef& out);
    static long UnsignedIntToCFNumber(unsigned int value, CFNumberRef& out);
    static long UnsignedLongToCFNumber(unsigned long value, CFNumberRef& out);
    static long VectorToCFData(std::vector<unsigned char> bytes, CFDataRef& out);
    static long SockaddrToCFData(sockaddr address, CFDataRef& out);
    static long SocketToCFData(int socket, CFDataRef& out);
    static long CFArrayCreateWithSTDStringList(const std::list<std::string>& strings,
                                               auto_cfref<CFMutableArrayRef>& out);

    static long ConvertCFTypeToNativeType(CFStringRef in, std::string& out);
    static long ConvertCFTypeToNativeType(CFNumberRef in, unsigned int& out);
    static long ConvertCFTypeToNativeType(CFNumberRef in, unsigned long& out);
    static long ConvertCFTypeToNativeType(CFDataRef in, std::vector<unsigned char>& out);
    static long ConvertCFTypeToNativeType(CFDataRef in, sockaddr_storage& out);
    static long ConvertCFTypeToNativeType(CFDataRef in, int& out);
    static long ConvertNativeTypeToCFType(std::string in, CFStringRef& out);
    static long ConvertNativeTypeToCFType(unsigned int in, CFNumberRef& out);
    static long ConvertNativeTypeToCFType(unsigned long in, CFNumberRef& out);
    static long ConvertNativeTypeToCFType(std::vector<unsigned char> in, CFDataRef& out);
    static long ConvertNativeTypeToCFType(sockaddr in, CFDataRef& out);
    static long ConvertNativeTypeToCFType(int in, CFDataRef& out);

    // Dates, in the local time zone. GetCurrentTime: the current time plus offset seconds
    // as text in format (DEFAULT_DATE_FORMAT when null); 0, or GLOBAL_ERROR_MEMALLOC_FAILED
    // (out untouched) when the date, the formatter or the text cannot be made.
    static long GetCurrentTime(auto_cfref<CFStringRef>& out, CFStringRef format, int offset);
    // Orders two time stamps in DEFAULT_DATE_FORMAT; 0, or GLOBAL_ERROR_MEMALLOC_FAILED
    // (out untouched) when either does not parse.
    static long CompareTimeStamps(CFStringRef first, CFStringRef second, CFComparisonResult& out);

    // Language: "de-de", "en-us", or just "de" when the locale names no country.
    static long GetLangCode(std::string& out);
    static long GetPreferredLanguage(auto_cfref<CFStringRef>& out);

    // "ipsec://[user[:password]@]host": fills host, and user and password when present.
    static long ParseIPCUConfigurationServerAddressField(CFStringRef field, std::string& host,
                                                         std::string& user, std::string& password);
    static long FileExistsAtPath(std::string path, bool& exists);

    // Reads an XML property-list file of at most MAX_PROPERTY_LIST_FILE_SIZE bytes whose
    // value is a dictionary; out (create rule) is set only on success. 0;
    // GLOBAL_ERROR_BAD_PARAMETER for an empty path; GLOBAL_ERROR_UNEXPECTED when the file
    // cannot be read, is empty, too large, not a property list or not a dictionary.
    static long ParseFileToDict(std::string path, CFDictionaryRef& out);
    // Replaces the file with the dictionary as an XML property list, atomically; an
    // existing file keeps its permission bits, a new one gets 0644. 0;
    // GLOBAL_ERROR_BAD_PARAMETER for an empty path or a null or non-dictionary value;
    // GLOBAL_ERROR_UNEXPECTED when the value cannot be written as a property list (see
    // CPropertyList) or the file cannot be written.
    static long WriteDictionaryToFile(const std::string& path, CFDictionaryRef dict);

    static constexpr unsigned int DEFAULT_STRING_BUFFER = 1024;
    // Month-day-year, 24-hour time with milliseconds.
    static constexpr const char* DEFAULT_DATE_FORMAT = "MM-dd-yy HH:mm:ss:SSS";
    static constexpr size_t MAX_PROPERTY_LIST_FILE_SIZE = 4 * 1024 * 1024;
};
