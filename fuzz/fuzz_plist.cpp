// Fuzz target for property lists: any bytes as XML property-list text and, when they read,
// the written form of the value, which must read back and write the same text again; the
// same bytes also as a time stamp in the default date format.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/CPropertyList.h"
#include "common/CoreFoundationUtils.h"
#include "platform/auto_cfref.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    auto_cfref<CFPropertyListRef> value(CPropertyList::CreateFromXMLData(std::span(data, size), error));
    std::string xml;
    if (value && CPropertyList::CreateXMLData(value.get(), xml)) {
        const std::span<const unsigned char> written(reinterpret_cast<const unsigned char*>(xml.data()), xml.size());
        auto_cfref<CFPropertyListRef> again(CPropertyList::CreateFromXMLData(written, error));
        std::string rewritten;
        if (!again || !CPropertyList::CreateXMLData(again.get(), rewritten) || rewritten != xml) __builtin_trap();
    }

    const std::string text(reinterpret_cast<const char*>(data), size);
    auto_cfref<CFStringRef> stamp(CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8));
    auto_cfref<CFStringRef> reference(CFStringCreateWithCString(nullptr, "01-02-23 10:00:00:000", kCFStringEncodingUTF8));
    CFComparisonResult order = kCFCompareEqualTo;
    (void)CoreFoundationUtils::CompareTimeStamps(stamp.get(), reference.get(), order);
    return 0;
}
