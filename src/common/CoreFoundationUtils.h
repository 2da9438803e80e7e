// Conversions between the CoreFoundation-style values of src/platform and the library's
// own types, the user's language code that chooses the message catalogue, and the server
// field of a VPN configuration. Static, stateless and reentrant: any thread may call them.
// Every operation answers a status code: 0, GLOBAL_ERROR_BAD_PARAMETER for null or empty
// input, GLOBAL_ERROR_UNEXPECTED when a value call fails, GLOBAL_ERROR_MEMALLOC_FAILED
// when an array or element cannot be created. Objects handed out belong to the caller.
#pragma once

#include <list>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "platform/CFBase.h"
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

    // Language: "de-de", "en-us", or just "de" when the locale names no country.
    static long GetLangCode(std::string& out);
    static long GetPreferredLanguage(auto_cfref<CFStringRef>& out);

    // "ipsec://[user[:password]@]host": fills host, and user and password when present.
    static long ParseIPCUConfigurationServerAddressField(CFStringRef field, std::string& host,
                                                         std::string& user, std::string& password);
    static long FileExistsAtPath(std::string path, bool& exists);

    static constexpr unsigned int DEFAULT_STRING_BUFFER = 1024;
};
