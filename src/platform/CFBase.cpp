// Value layer behind CFBase.h. Every object starts with one reference owned by its
// creator; the last CFRelease deletes it. Creation functions answer null on bad input
// (null pointers, negative lengths, text that is not valid in the named encoding) and
// never throw: allocation failures are caught here and also answer null.
#include "platform/CFBase.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iconv.h>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

// Implements reference-counted strings, numbers, dates, data, arrays, dictionaries and errors on
// top of standard C++ containers. Create functions build an object in a unique_ptr and release it
// to the caller; accessors check the type id first and answer a neutral value (null, 0 or false)
// for null or another type. Containers retain what they hold and release it when destroyed, while
// their getters lend references without retaining. Only the reference counts are atomic: the
// contents of a mutable array or dictionary have no lock. The callback tables are empty because
// the containers ignore them and treat each element as a CFObject.
const CFCollectionCallBacks kCFTypeArrayCallBacks{};
const CFCollectionCallBacks kCFTypeDictionaryKeyCallBacks{};
const CFCollectionCallBacks kCFTypeDictionaryValueCallBacks{};

void CFObject::retain() const
{
    // Relaxed order is enough, since the caller already holds a reference and the object cannot go
    // away meanwhile.
    __atomic_add_fetch(&m_refs, 1, __ATOMIC_RELAXED);
}

bool CFObject::release() const
{
    // True for the one caller that takes the count to 0, which must then delete. The
    // acquire-release order makes other threads' earlier writes to the object visible before its
    // destructor runs.
    return __atomic_sub_fetch(&m_refs, 1, __ATOMIC_ACQ_REL) == 0;
}

// A text in the form it was created from: UTF-8 bytes or UTF-16 units. The flag says which member
// counts, and the other stays empty, so code that reads one must test fromUnits first.
class CFStringObject : public CFObject
{
public:
    CFStringObject() : CFObject(CF_TYPE_STRING) {}
    std::string utf8;        // valid when !fromUnits
    std::u16string units;    // valid when fromUnits
    bool fromUnits = false;
};

// A number keeps the kind it was created with, integer or floating point. The members are const,
// so holders can share the object without a lock.
class CFNumberObject : public CFObject
{
public:
    explicit CFNumberObject(long long v) : CFObject(CF_TYPE_NUMBER), value(v) {}
    explicit CFNumberObject(double v) : CFObject(CF_TYPE_NUMBER), real(v), isFloat(true) {}
    const long long value = 0;  // valid when !isFloat
    const double real = 0;      // valid when isFloat
    const bool isFloat = false;
};

// CFBooleanGetValue reads the value, while CFRelease recognises the two shared instances by
// address and leaves them alone.
class CFBooleanObject : public CFObject
{
public:
    explicit CFBooleanObject(bool v) : CFObject(CF_TYPE_BOOLEAN), value(v) {}
    const bool value;
};

class CFDateObject : public CFObject
{
public:
    explicit CFDateObject(CFAbsoluteTime t) : CFObject(CF_TYPE_DATE), at(t) {}
    const CFAbsoluteTime at;
};

class CFDataObject : public CFObject
{
public:
    CFDataObject() : CFObject(CF_TYPE_DATA) {}
    std::vector<uint8_t> bytes;
};

// Owns one reference to each element. The same object may appear several times and then holds one
// reference for each place.
class CFArrayObject : public CFObject
{
public:
    CFArrayObject() : CFObject(CF_TYPE_ARRAY) {}
    ~CFArrayObject() override
    {
        for (const void* v : values) CFRelease((v));
    }
    std::vector<const void*> values;
};

// Owns one reference to each key and each value. Keys are unique under CFEqual, which
// CFDictionarySetValue ensures by searching before it adds. Entries stay in the order in which
// their keys were first added.
class CFDictionaryObject : public CFObject
{
public:
    CFDictionaryObject() : CFObject(CF_TYPE_DICTIONARY) {}
    ~CFDictionaryObject() override
    {
        for (auto& kv : entries) {
            CFRelease((kv.first));
            CFRelease((kv.second));
        }
    }
    std::vector<std::pair<const void*, const void*>> entries;  // few entries: linear search
};

// Holds a reference to its domain and, when there is one, its description. Both start as null,
// which CFRelease ignores, so a half-built error can be destroyed.
class CFErrorObject : public CFObject
{
public:
    CFErrorObject() : CFObject(CF_TYPE_ERROR) {}
    ~CFErrorObject() override
    {
        CFRelease(domain);
        CFRelease(description);
    }
    CFStringRef domain = nullptr;
    CFStringRef description = nullptr;
    CFIndex code = 0;
};

namespace {
// Static objects, not heap ones: deleting them would be invalid, which is why CFRelease returns
// early for both.
const CFBooleanObject g_true(true);
const CFBooleanObject g_false(false);
}  // namespace

const CFBooleanRef kCFBooleanTrue = &g_true;
const CFBooleanRef kCFBooleanFalse = &g_false;

namespace {

// A new object with its one reference, or null without memory. Create functions hand it
// to the caller with release(); CFRelease deletes it when the last reference goes.
template <typename T, typename... A>
std::unique_ptr<T> make(A&&... args) noexcept
{
    try {
        return std::make_unique<T>(std::forward<A>(args)...);
    } catch (...) {
        return nullptr;
    }
}

// Converts n bytes between two encodings with the C library's converter; false on any
// sequence that is not valid in the source encoding (overlong forms, surrogates and code
// points above U+10FFFF among them) or when the converter is unavailable.
bool convertText(const char* to, const char* from, const void* in, size_t n, std::string& out)
{
    out.clear();
    // Empty input is valid in any encoding and needs no converter; in may be null here.
    if (n == 0) return true;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char* src = const_cast<char*>(static_cast<const char*>(in));
    size_t left = n;
    char buffer[256];
    bool ok = true;
    // A full buffer (E2BIG) is no error: the 256 bytes are appended and the loop goes on from
    // where src stopped. Any other failure, including a sequence cut off at the end of the input,
    // ends the conversion.
    while (left > 0) {
        char* dst = buffer;
        size_t room = sizeof(buffer);
        size_t rc = iconv(cd, &src, &left, &dst, &room);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) { ok = false; break; }
    }
    iconv_close(cd);
    // Drops the part converted before the bad sequence, so a caller never sees half a text.
    if (!ok) out.clear();
    return ok;
}

// Host-order UTF-16, the form the value layer keeps its units in.
const char* const kUnitsEncoding = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

bool isValidUtf8(const unsigned char* s, size_t n)
{
    std::string units;
    // The converted units are thrown away; only whether the conversion succeeded matters.
    return convertText(kUnitsEncoding, "UTF-8", s, n, units);
}

// UTF-16 to UTF-8; false on a lone surrogate.
bool unitsToUtf8(const std::u16string& in, std::string& out)
{
    // The size is in bytes, so 3 units are passed as 6. The encoding name fixes the byte order, so
    // no byte order mark is written or expected.
    return convertText("UTF-8", kUnitsEncoding, in.data(), in.size() * sizeof(char16_t), out);
}

// A number of the caller's type T, read from memory that need not be aligned for T.
template <typename T>
long long loadNumber(const void* value)
{
    T x;
    std::memcpy(&x, value, sizeof x);
    return x;
}

// Stores v as the caller's type T; true when T holds it exactly.
template <typename T>
bool storeNumber(long long v, void* value)
{
    // Keeps the low bits when T is too narrow: 5000000000 as int32_t stores 705032704 and answers
    // false. The value is written in both cases, so callers must look at the result.
    auto x = static_cast<T>(v);
    std::memcpy(value, &x, sizeof x);
    return x == v;
}

// The gate in front of the casts in the accessors. It reads the type id from the object itself, so
// a non-null pointer must refer to a live CFObject.
bool isType(CFTypeRef o, CFTypeID t) { return o != nullptr && CFObject::from(o)->typeId() == t; }

}  // namespace

// Returns its argument, so a caller can retain and store in one expression.
CFTypeRef CFRetain(CFTypeRef object)
{
    if (object != nullptr) CFObject::from(object)->retain();
    return object;
}

void CFRelease(CFTypeRef object)
{
    // Retains on the two booleans are still counted, but never undone here, so their counts only
    // grow.
    if (object == kCFBooleanTrue || object == kCFBooleanFalse) return;  // never deleted
    if (object != nullptr && CFObject::from(object)->release()) delete CFObject::from(object);
}

CFTypeID CFGetTypeID(CFTypeRef object) { return object ? CFObject::from(object)->typeId() : 0; }
CFTypeID CFStringGetTypeID() { return CF_TYPE_STRING; }
CFTypeID CFNumberGetTypeID() { return CF_TYPE_NUMBER; }
CFTypeID CFDataGetTypeID() { return CF_TYPE_DATA; }
CFTypeID CFArrayGetTypeID() { return CF_TYPE_ARRAY; }
CFTypeID CFDictionaryGetTypeID() { return CF_TYPE_DICTIONARY; }
CFTypeID CFErrorGetTypeID() { return CF_TYPE_ERROR; }
CFTypeID CFBooleanGetTypeID() { return CF_TYPE_BOOLEAN; }
CFTypeID CFDateGetTypeID() { return CF_TYPE_DATE; }

// Compares by content for strings, numbers, dates and data. Dictionary lookups rest on it, so two
// separately created strings with the same text find the same entry.
bool CFEqual(CFTypeRef a, CFTypeRef b)
{
    if (a == b) return true;
    if (a == nullptr || b == nullptr || CFGetTypeID(a) != CFGetTypeID(b)) return false;
    switch (CFGetTypeID(a)) {
    case CF_TYPE_STRING: {
        auto* x = static_cast<CFStringRef>(a);
        auto* y = static_cast<CFStringRef>(b);
        // With both in the same form the stored members are compared directly, without a
        // conversion.
        if (x->fromUnits == y->fromUnits) return x->fromUnits ? x->units == y->units : x->utf8 == y->utf8;
        std::string conv;
        const CFStringObject* u = x->fromUnits ? x : y;
        const CFStringObject* s = x->fromUnits ? y : x;
        // In the mixed case the units are converted to UTF-8. Units with a lone surrogate do not
        // convert and so equal no UTF-8 text.
        return unitsToUtf8(u->units, conv) && conv == s->utf8;
    }
    case CF_TYPE_NUMBER: {
        auto* x = static_cast<CFNumberRef>(a);
        auto* y = static_cast<CFNumberRef>(b);
        if (!x->isFloat && !y->isFloat) return x->value == y->value;
        // Mixed kinds compare by value, so integer 3 equals 3.0. Where long double has a 64-bit
        // mantissa, as on x86-64 Linux, 9007199254740993 and the double 9007199254740992 stay
        // different; as plain doubles they would match.
        const long double u = x->isFloat ? x->real : static_cast<long double>(x->value);
        const long double v = y->isFloat ? y->real : static_cast<long double>(y->value);
        return u == v;
    }
    case CF_TYPE_DATE:
        return static_cast<CFDateRef>(a)->at == static_cast<CFDateRef>(b)->at;
    case CF_TYPE_DATA:
        return static_cast<CFDataRef>(a)->bytes == static_cast<CFDataRef>(b)->bytes;
    default:
        // Arrays, dictionaries, errors and booleans are equal only when they are the same object,
        // which the first line has already answered.
        return false;
    }
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding)
{
    if (text == nullptr) return nullptr;
    // The length stops at the first NUL; a text that contains one has to come through
    // CFStringCreateWithBytes.
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const uint8_t*>(text),
                                   static_cast<CFIndex>(std::strlen(text)), encoding, false);
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const uint8_t* bytes, CFIndex length,
                                    CFStringEncoding encoding, bool)
{
    if (encoding != kCFStringEncodingUTF8 || length < 0 || (bytes == nullptr && length != 0))
        return nullptr;
    const size_t n = static_cast<size_t>(length);
    // Checked once here because later code relies on it: CFStringGetLength counts lead bytes
    // without validating them.
    if (n != 0 && !isValidUtf8(bytes, n)) return nullptr;
    auto s = make<CFStringObject>();
    if (s == nullptr) return nullptr;
    try {
        if (n != 0) s->utf8.assign(reinterpret_cast<const char*>(bytes), n);
    } catch (...) {
        return nullptr;
    }
    // Until this release the unique_ptr owns the object, so each early return above deletes it.
    return s.release();
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex count)
{
    if (count < 0 || (chars == nullptr && count != 0)) return nullptr;
    auto s = make<CFStringObject>();
    if (s == nullptr) return nullptr;
    // The units are stored without a check, so a lone surrogate is accepted here and only shows
    // when a conversion to UTF-8 fails.
    s->fromUnits = true;
    try {
        if (count != 0) s->units.assign(reinterpret_cast<const char16_t*>(chars), static_cast<size_t>(count));
    } catch (...) {
        return nullptr;
    }
    return s.release();
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef string)
{
    // Immutable: a copy is one more reference.
    return static_cast<CFStringRef>(CFRetain(isType(string, CF_TYPE_STRING) ? string : nullptr));
}

// The length in UTF-16 units, whichever form is stored, so it is not the byte count a UTF-8 buffer
// needs.
CFIndex CFStringGetLength(CFStringRef string)
{
    if (!isType(string, CF_TYPE_STRING)) return 0;
    if (string->fromUnits) return static_cast<CFIndex>(string->units.size());
    CFIndex n = 0;
    for (unsigned char c : string->utf8) {
        // Continuation bytes (10xxxxxx) are skipped. A lead byte from 0xF0 starts a four-byte
        // sequence, which takes a surrogate pair in UTF-16: sequences of 1, 2 and 4 bytes count 1
        // + 1 + 2 = 4 units.
        if ((c & 0xC0) != 0x80) n += (c >= 0xF0) ? 2 : 1;
    }
    return n;
}

// Lends the string's own buffer, valid only while the string lives. Null does not mean an empty
// text: a string made from units also gives null, and CFStringGetCString is then the way to read
// it.
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding)
{
    if (!isType(string, CF_TYPE_STRING) || encoding != kCFStringEncodingUTF8 || string->fromUnits)
        return nullptr;
    // A text holding a NUL cannot be handed out as a C string.
    if (string->utf8.find('\0') != std::string::npos) return nullptr;
    return string->utf8.c_str();
}

bool CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding)
{
    if (!isType(string, CF_TYPE_STRING) || buffer == nullptr || bufferSize <= 0 ||
        encoding != kCFStringEncodingUTF8)
        return false;
    std::string converted;
    const std::string* text = &string->utf8;
    try {
        if (string->fromUnits) {
            if (!unitsToUtf8(string->units, converted)) return false;
            text = &converted;
        }
    } catch (...) {
        return false;
    }
    // The terminator needs room too: a text of 3 bytes needs a buffer of 4. A text that does not
    // fit is refused whole and the buffer stays untouched, not cut off.
    if (text->size() + 1 > static_cast<size_t>(bufferSize)) return false;
    std::memcpy(buffer, text->data(), text->size());
    buffer[text->size()] = '\0';
    return true;
}

// Reads as many bytes from value as the type says, so the type must match the caller's variable.
// Each integer width is widened to long long, and the original width is not kept.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value)
{
    if (value == nullptr) return nullptr;
    long long v;
    switch (type) {
    case kCFNumberSInt32Type: v = loadNumber<int32_t>(value); break;
    case kCFNumberIntType: v = loadNumber<int>(value); break;
    case kCFNumberLongType: v = loadNumber<long>(value); break;
    case kCFNumberSInt64Type: v = loadNumber<int64_t>(value); break;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: {
        double d;
        std::memcpy(&d, value, sizeof d);
        return make<CFNumberObject>(d).release();
    }
    default: return nullptr;
    }
    return make<CFNumberObject>(v).release();
}

namespace {

// A double as the caller's integer type T, truncated toward zero; true when exact.
template <typename T>
bool storeTruncated(double d, void* value)
{
    T x = 0;
    // The upper limit is -min, not max: for int64_t, max has no exact double and would round up to
    // 2^63, letting 2^63 itself through to an undefined cast. -min is exactly 2^63, and the strict
    // comparison keeps it out.
    bool exact = false;
    // Out of range or not a number: 0, and not exact.
    if (std::isfinite(d) && d >= static_cast<double>(std::numeric_limits<T>::min()) &&
        d < -static_cast<double>(std::numeric_limits<T>::min())) {
        x = static_cast<T>(d);
        // A lost fraction makes the result inexact: 2.7 stores 2 and answers false, 3.0 stores 3
        // and answers true.
        exact = static_cast<double>(x) == d;
    }
    std::memcpy(value, &x, sizeof x);
    return exact;
}

}  // namespace

// False has two meanings: nothing was written (wrong object, null value or unsupported type), or a
// value was written that is not exactly the stored number.
bool CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value)
{
    if (!isType(number, CF_TYPE_NUMBER) || value == nullptr) return false;
    if (number->isFloat) {
        const double d = number->real;
        switch (type) {
        case kCFNumberSInt32Type: return storeTruncated<int32_t>(d, value);
        case kCFNumberIntType: return storeTruncated<int>(d, value);
        case kCFNumberLongType: return storeTruncated<long>(d, value);
        case kCFNumberSInt64Type: return storeTruncated<int64_t>(d, value);
        case kCFNumberFloat64Type:
        case kCFNumberDoubleType: std::memcpy(value, &d, sizeof d); return true;
        default: return false;
        }
    }
    const long long v = number->value;
    switch (type) {
    case kCFNumberSInt32Type: return storeNumber<int32_t>(v, value);
    case kCFNumberIntType: return storeNumber<int>(v, value);
    case kCFNumberLongType: return storeNumber<long>(v, value);
    case kCFNumberSInt64Type: return storeNumber<int64_t>(v, value);
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: {
        // The double is stored even when it is rounded: 9007199254740993 becomes 9007199254740992,
        // and the cast back shows the difference. The range test comes first because the largest
        // long long rounds to 2^63, which cannot be cast back.
        const auto d = static_cast<double>(v);
        std::memcpy(value, &d, sizeof d);
        // Exact when the double holds the integer itself (2^63 is out of range).
        return d < 9223372036854775808.0 && static_cast<long long>(d) == v;
    }
    default:
        return false;
    }
}

bool CFNumberIsFloatType(CFNumberRef number)
{
    // Tells how the number was created, not what it holds: one created from the double 3.0 is
    // still a float type.
    return isType(number, CF_TYPE_NUMBER) && number->isFloat;
}

bool CFBooleanGetValue(CFBooleanRef boolean)
{
    // Null and objects of other types read as false, the same answer as kCFBooleanFalse.
    return isType(boolean, CF_TYPE_BOOLEAN) && boolean->value;
}

CFAbsoluteTime CFAbsoluteTimeGetCurrent()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Moves the Unix clock to the framework's epoch, the start of 2001, and adds the nanoseconds
    // as a fraction: 500000000 adds 0.5. This is wall-clock time, so it can jump when the system
    // clock is set.
    return static_cast<double>(now.tv_sec) - kCFAbsoluteTimeIntervalSince1970 +
           static_cast<double>(now.tv_nsec) / 1e9;
}

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at)
{
    return make<CFDateObject>(at).release();
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date)
{
    // 0 is also a real time, the epoch itself, so the result alone does not tell a missing date
    // from that one.
    return isType(date, CF_TYPE_DATE) ? date->at : 0;
}

CFComparisonResult CFDateCompare(CFDateRef first, CFDateRef second, void*)
{
    // A null or foreign object takes part as time 0, so it sorts after dates before the epoch.
    const CFAbsoluteTime a = CFDateGetAbsoluteTime(first);
    const CFAbsoluteTime b = CFDateGetAbsoluteTime(second);
    if (a < b) return kCFCompareLessThan;
    if (a > b) return kCFCompareGreaterThan;
    return kCFCompareEqualTo;
}

CFDataRef CFDataCreate(CFAllocatorRef, const uint8_t* bytes, CFIndex length)
{
    if (length < 0 || (bytes == nullptr && length != 0)) return nullptr;
    auto d = make<CFDataObject>();
    if (d == nullptr) return nullptr;
    try {
        // Copies the bytes, so the caller may free its buffer afterwards. Null with length 0 is an
        // empty range and gives empty data.
        d->bytes.assign(bytes, bytes + length);
    } catch (...) {
        return nullptr;
    }
    return d.release();
}

CFIndex CFDataGetLength(CFDataRef data)
{
    return isType(data, CF_TYPE_DATA) ? static_cast<CFIndex>(data->bytes.size()) : 0;
}

const uint8_t* CFDataGetBytePtr(CFDataRef data)
{
    // Points into the object and is valid only while it lives. For empty data the pointer may be
    // null as well, so go by CFDataGetLength.
    return isType(data, CF_TYPE_DATA) ? data->bytes.data() : nullptr;
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count,
                         const CFCollectionCallBacks* callBacks)
{
    if (count < 0 || (values == nullptr && count != 0)) return nullptr;
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, count, callBacks);
    for (CFIndex i = 0; a != nullptr && i < count; ++i) {
        // CFArrayAppendValue reports nothing, so an unchanged size is the sign that an element was
        // null or memory ran out. Releasing the array then also gives back the references taken on
        // the elements before it, and the caller gets null, not a shorter array.
        const size_t before = a->values.size();
        CFArrayAppendValue(a, values[i]);
        if (a->values.size() == before) {
            CFRelease(a);
            a = nullptr;
        }
    }
    return a;
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFCollectionCallBacks*)
{
    // The capacity is not used: the array starts empty and grows as needed, with no upper limit
    // from that argument.
    return make<CFArrayObject>().release();
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value)
{
    if (!isType(array, CF_TYPE_ARRAY) || value == nullptr) return;
    try {
        // Added before it is retained, so a failed push_back leaves the value's count as it was.
        array->values.push_back(value);
    } catch (...) {
        return;
    }
    CFRetain((value));
}

CFIndex CFArrayGetCount(CFArrayRef array)
{
    return isType(array, CF_TYPE_ARRAY) ? static_cast<CFIndex>(array->values.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index)
{
    // The sign is tested before the cast, which would turn -1 into a huge index. The element
    // returned is borrowed: a caller that keeps it beyond the array must retain it.
    if (!isType(array, CF_TYPE_ARRAY) || index < 0 ||
        static_cast<size_t>(index) >= array->values.size())
        return nullptr;
    return array->values[static_cast<size_t>(index)];
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFCollectionCallBacks*,
                                                 const CFCollectionCallBacks*)
{
    return make<CFDictionaryObject>().release();
}

void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value)
{
    if (!isType(dict, CF_TYPE_DICTIONARY) || key == nullptr || value == nullptr) return;
    // Retained before the old value is released: when both are the same object and the dictionary
    // holds its last reference, the other order would delete it before it is stored again.
    CFRetain((value));
    for (auto& kv : dict->entries) {
        if (CFEqual((kv.first), (key))) {
            CFRelease((kv.second));
            // Only the value is replaced. The entry keeps its first key object, so the new key is
            // not retained.
            kv.second = value;
            return;
        }
    }
    try {
        dict->entries.emplace_back(key, value);
    } catch (...) {
        // Takes back the early retain, since no entry holds the value.
        CFRelease((value));
        return;
    }
    CFRetain((key));
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void* key)
{
    if (!isType(dict, CF_TYPE_DICTIONARY) || key == nullptr) return;
    for (auto it = dict->entries.begin(); it != dict->entries.end(); ++it) {
        if (CFEqual((it->first), (key))) {
            // The key passed in may be this stored object and may be gone after the release, so it
            // is not used again.
            CFRelease((it->first));
            CFRelease((it->second));
            dict->entries.erase(it);
            return;
        }
    }
}

const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key)
{
    if (!isType(dict, CF_TYPE_DICTIONARY) || key == nullptr) return nullptr;
    for (const auto& kv : dict->entries) {
        // The value is borrowed: replacing or removing the entry may delete it, so a caller that
        // needs it longer must retain it first.
        if (CFEqual((kv.first), (key))) return kv.second;
    }
    return nullptr;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dict)
{
    return isType(dict, CF_TYPE_DICTIONARY) ? static_cast<CFIndex>(dict->entries.size()) : 0;
}

// Each array given must have room for CFDictionaryGetCount entries, as no size is passed. The same
// index in both belongs to one entry, either array may be null, and nothing is retained for the
// caller.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys, const void** values)
{
    if (!isType(dict, CF_TYPE_DICTIONARY)) return;
    size_t i = 0;
    for (const auto& kv : dict->entries) {
        if (keys != nullptr) keys[i] = kv.first;
        if (values != nullptr) values[i] = kv.second;
        ++i;
    }
}

CFErrorRef CFErrorCreate(CFAllocatorRef, CFStringRef domain, CFIndex code, CFStringRef description)
{
    // A domain is required, while a missing description is accepted and made up for in
    // CFErrorCopyDescription.
    if (!isType(domain, CF_TYPE_STRING)) return nullptr;
    auto e = make<CFErrorObject>();
    if (e == nullptr) return nullptr;
    e->domain = static_cast<CFStringRef>(CFRetain(domain));
    e->description = isType(description, CF_TYPE_STRING)
                         ? static_cast<CFStringRef>(CFRetain(description))
                         : nullptr;
    e->code = code;
    return e.release();
}

CFStringRef CFErrorGetDomain(CFErrorRef error)
{
    return isType(error, CF_TYPE_ERROR) ? error->domain : nullptr;
}

CFIndex CFErrorGetCode(CFErrorRef error)
{
    return isType(error, CF_TYPE_ERROR) ? error->code : 0;
}

// The caller owns the result in both cases, a further reference to the stored description or a new
// string, and must release it.
CFStringRef CFErrorCopyDescription(CFErrorRef error)
{
    if (!isType(error, CF_TYPE_ERROR)) return nullptr;
    if (error->description != nullptr)
        return static_cast<CFStringRef>(CFRetain(error->description));
    // Like the framework, an error without a description still describes itself.
    char text[96];
    // The fixed text and a 64-bit code of up to 20 characters need 66 bytes with the terminator,
    // so 96 is enough.
    std::snprintf(text, sizeof text, "The operation couldn't be completed. (error %ld)", error->code);
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}
