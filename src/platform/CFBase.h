// A small CoreFoundation-style value layer for Linux: reference-counted immutable strings,
// numbers, booleans, dates, data, errors and mutable arrays and dictionaries, with the create/copy/get
// ownership rules the rest of the library was written against. Only what our callers use
// is here. Objects are reference counted atomically, so a value may be shared between
// threads once built; a mutable array or dictionary belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

class CFObject;
class CFStringObject;
class CFNumberObject;
class CFBooleanObject;
class CFDateObject;
class CFDataObject;
class CFArrayObject;
class CFDictionaryObject;
class CFErrorObject;

using CFTypeRef = const void*;  // any value of this layer
using CFStringRef = const CFStringObject*;
using CFNumberRef = const CFNumberObject*;
using CFBooleanRef = const CFBooleanObject*;
using CFDateRef = const CFDateObject*;
using CFDataRef = const CFDataObject*;
using CFArrayRef = const CFArrayObject*;
using CFMutableArrayRef = CFArrayObject*;
using CFDictionaryRef = const CFDictionaryObject*;
using CFMutableDictionaryRef = CFDictionaryObject*;
using CFErrorRef = const CFErrorObject*;
// A string, number, boolean, date, data, array or dictionary.
using CFPropertyListRef = CFTypeRef;
using CFAllocatorRef = const void*;  // accepted and ignored: one allocator
using CFIndex = long;
using CFAbsoluteTime = double;  // seconds since 2001-01-01 00:00:00 UTC
using CFTimeInterval = double;  // seconds
using CFTypeID = unsigned long;
using CFStringEncoding = uint32_t;
using UniChar = uint16_t;

constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;
constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

constexpr CFTimeInterval kCFAbsoluteTimeIntervalSince1970 = 978307200.0;

enum CFComparisonResult : CFIndex {
    kCFCompareLessThan = -1,
    kCFCompareEqualTo = 0,
    kCFCompareGreaterThan = 1,
};

enum CFNumberType : int {
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat64Type = 6,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberDoubleType = 13,
};

enum : CFTypeID {
    CF_TYPE_STRING = 1,
    CF_TYPE_NUMBER,
    CF_TYPE_DATA,
    CF_TYPE_ARRAY,
    CF_TYPE_DICTIONARY,
    CF_TYPE_ERROR,
    CF_TYPE_LOCALE,
    CF_TYPE_BOOLEAN,
    CF_TYPE_DATE,
    CF_TYPE_DATE_FORMATTER,
};

// Callbacks are always "retain on insert, release on removal"; the constant exists so
// call sites read as they do against the real framework.
struct CFCollectionCallBacks {};
extern const CFCollectionCallBacks kCFTypeArrayCallBacks;
extern const CFCollectionCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFCollectionCallBacks kCFTypeDictionaryValueCallBacks;

// Base of every value; not used directly by callers. Every reference handed out points at
// a CFObject (single inheritance, so the base sits at the start of each value).
class CFObject
{
public:
    explicit CFObject(CFTypeID type) : m_type(type) {}
    virtual ~CFObject() = default;
    CFObject(const CFObject&) = delete;
    CFObject& operator=(const CFObject&) = delete;

    CFTypeID typeId() const { return m_type; }
    static const CFObject* from(CFTypeRef ref) { return static_cast<const CFObject*>(ref); }
    void retain() const;
    bool release() const;  // true when this was the last reference

private:
    const CFTypeID m_type;
    mutable long m_refs = 1;  // changed with atomic builtins
};

// Reference counting. Both accept null (CFRetain answers null, CFRelease does nothing).
CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);
CFTypeID CFStringGetTypeID();
CFTypeID CFNumberGetTypeID();
CFTypeID CFDataGetTypeID();
CFTypeID CFArrayGetTypeID();
CFTypeID CFDictionaryGetTypeID();
CFTypeID CFErrorGetTypeID();
CFTypeID CFBooleanGetTypeID();
CFTypeID CFDateGetTypeID();
// Value equality for strings, numbers, data and dates; identity for everything else.
bool CFEqual(CFTypeRef a, CFTypeRef b);

// Strings. Text is held as UTF-8. A string made from UTF-16 code units keeps them and
// exposes no direct UTF-8 pointer; converting it fails when it holds a lone surrogate.
CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const uint8_t* bytes, CFIndex length,
                                    CFStringEncoding encoding, bool externalRepresentation);
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex count);
CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef string);
CFIndex CFStringGetLength(CFStringRef string);  // in UTF-16 code units
// The text's bytes when they are held as such in that encoding, else null.
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding);
// Copies the text with its terminator; false when it does not fit or cannot be converted.
bool CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize,
                        CFStringEncoding encoding);

// Numbers, held as a signed 64-bit integer or, when made from a floating-point type, as a
// double. CFNumberGetValue answers false when the value is not exactly representable in
// the asked type (the converted value is still stored; a double is truncated toward zero
// for an integer type). Numbers compare by value whatever they are held as.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value);
bool CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);
bool CFNumberIsFloatType(CFNumberRef number);

// The two booleans: process-wide constants, never freed whatever retain and release do.
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
bool CFBooleanGetValue(CFBooleanRef boolean);

// Dates: an absolute time, read from the system's real-time clock.
CFAbsoluteTime CFAbsoluteTimeGetCurrent();
CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at);
CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date);  // 0 for null
// The order of the two times; a null date or a time that is not a number compares equal.
CFComparisonResult CFDateCompare(CFDateRef first, CFDateRef second, void* context);

// Byte data.
CFDataRef CFDataCreate(CFAllocatorRef, const uint8_t* bytes, CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
const uint8_t* CFDataGetBytePtr(CFDataRef data);

// Arrays; values are retained while they are held.
CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count,
                         const CFCollectionCallBacks* callBacks);
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity,
                                       const CFCollectionCallBacks* callBacks);
void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
CFIndex CFArrayGetCount(CFArrayRef array);
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);  // get rule; null if out of range

// Dictionaries; keys compare with CFEqual, keys and values are retained.
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFCollectionCallBacks* keyCallBacks,
                                                 const CFCollectionCallBacks* valueCallBacks);
void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value);
void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void* key);
const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key);  // get rule
CFIndex CFDictionaryGetCount(CFDictionaryRef dict);
// Fills keys and values (each null or room for CFDictionaryGetCount entries) in the
// order the entries were added; get rule.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys, const void** values);

// Errors: a domain, a code and an optional description.
CFErrorRef CFErrorCreate(CFAllocatorRef, CFStringRef domain, CFIndex code, CFStringRef description);
CFStringRef CFErrorGetDomain(CFErrorRef error);           // get rule
CFIndex CFErrorGetCode(CFErrorRef error);
CFStringRef CFErrorCopyDescription(CFErrorRef error);     // create rule
