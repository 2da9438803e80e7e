// Date formatters of the value layer (see CFDateFormatter.h). Dates are handled in whole
// milliseconds, the precision of the pattern's fraction field; the calendar conversions
// are the C library's (localtime_r, mktime), so the local time zone and its daylight
// saving rules apply.
#include "platform/CFDateFormatter.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

// Turns dates into text and text into dates by a pattern, in local time. A formatter stores only
// its pattern; a conversion splits it afresh into tokens, then walks them in order, appending to
// the output or consuming the input. Both directions pass through struct tm and shift between the
// 2001 epoch of this layer and the 1970 epoch of time_t. A new formatter has an empty pattern, so
// one has to be set before conversions are useful. Exceptions thrown while converting or setting a
// pattern are caught at the interface and end as null or an unchanged pattern.
class CFDateFormatterObject : public CFObject
{
public:
    CFDateFormatterObject() : CFObject(CF_TYPE_DATE_FORMATTER) {}
    ~CFDateFormatterObject() override { CFRelease(format); }
    CFStringRef format = nullptr;  // held; null until a pattern is set
    std::string pattern;           // the same as UTF-8
};

namespace {

// Indexed by tm_mon and, below, tm_wday, so January and Sunday must stay at 0. Names need at least
// three letters, because abbreviations read the first three without checking the length.
const char* const kDateMonthNames[12] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};
const char* const kDateDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

// One piece of a pattern: a field (a letter repeated count times) or literal text.
struct DatePatternToken {
    char letter = 0;  // 0: literal
    int count = 0;
    std::string literal;
};

// Expects a letter: strchr would also find the terminator for a zero byte. A letter added here
// needs a case in formatDateFields and in parseDateText, which otherwise fail on it.
bool isDateFieldLetter(char c)
{
    return std::strchr("yMdEHhmsSa", c) != nullptr;
}

// Tells the parser whether the next field starts with digits. M counts as a number only up to MM,
// since MMM and longer are names.
bool isNumericDateField(const DatePatternToken& t)
{
    return t.letter != 0 && t.letter != 'E' && t.letter != 'a' && !(t.letter == 'M' && t.count >= 3);
}

// False for a letter this layer does not know.
bool tokenizeDatePattern(const std::string& pattern, std::vector<DatePatternToken>& out)
{
    out.clear();
    // Joins neighbouring literal pieces into one token, so two literal tokens never follow each
    // other and a multi-byte UTF-8 character, added byte by byte below, ends up whole again.
    auto addLiteral = [&out](const std::string& text) {
        if (out.empty() || out.back().letter != 0) out.emplace_back();
        out.back().literal += text;
    };
    size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '\'') {
            // Handled before quoted text, so a doubled quote outside quotes yields one quote
            // instead of an empty quoted section.
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                addLiteral("'");
                i += 2;
                continue;
            }
            // Quoted text up to the closing quote ('' inside is one quote); an unclosed
            // quote runs to the end.
            std::string quoted;
            ++i;
            while (i < pattern.size()) {
                if (pattern[i] == '\'') {
                    if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                        quoted += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                quoted += pattern[i++];
            }
            addLiteral(quoted);
            continue;
        }
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            if (!isDateFieldLetter(c)) return false;
            DatePatternToken t;
            t.letter = c;
            // The run length is the field's count: "yyyy-MM" becomes y with 4, the literal "-",
            // and M with 2.
            while (i < pattern.size() && pattern[i] == c) {
                ++t.count;
                ++i;
            }
            out.push_back(t);
            continue;
        }
        addLiteral(std::string(1, c));
        ++i;
    }
    return true;
}

// The width is a minimum and leaves out the sign: 7 at width 2 gives "07", 2024 at width 1 stays
// "2024", and -5 at width 4 gives "-0005".
std::string zeroPadded(long long value, int width)
{
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return value < 0 ? "-" + digits : digits;
}

std::string dateName(const char* name, int count)
{
    if (count >= 5) return std::string(name, 1);
    if (count == 4) return name;
    return std::string(name, 3);
}

// Splits an absolute time into local calendar fields and milliseconds.
bool splitAbsoluteTime(CFAbsoluteTime at, struct tm& fields, int& millis)
{
    if (!std::isfinite(at)) return false;
    // Rounds to the nearest millisecond before splitting, so a fraction that rounds up to 1000
    // carries into the seconds.
    const double totalMs = std::floor(at * 1000.0 + 0.5);
    // Must come before the cast, which is undefined for a double outside the range of long long.
    if (std::fabs(totalMs) > 9.0e15) return false;  // far outside any calendar use
    const auto ms = static_cast<long long>(totalMs);
    long long seconds = ms / 1000;
    long long rest = ms % 1000;
    // Division truncates toward zero, so times before 2001 need a borrow to keep the milliseconds
    // in 0 to 999. For -0.25 s, ms is -250, seconds 0 and rest -250, which become -1 and 750.
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    const time_t t = static_cast<time_t>(seconds + static_cast<long long>(kCFAbsoluteTimeIntervalSince1970));
    if (localtime_r(&t, &fields) == nullptr) return false;
    millis = static_cast<int>(rest);
    return true;
}

// Appends one piece per token to out. The time is split once up front, so all fields describe the
// same instant.
bool formatDateFields(const std::vector<DatePatternToken>& tokens, CFAbsoluteTime at, std::string& out)
{
    struct tm f {};
    int millis = 0;
    if (!splitAbsoluteTime(at, f, millis)) return false;
    const long long year = static_cast<long long>(f.tm_year) + 1900;
    for (const DatePatternToken& t : tokens) {
        switch (t.letter) {
        case 0: out += t.literal; break;
        // Only yy cuts the year: 2024 gives "24" for yy, but "2024" for y and yyyy.
        case 'y': out += t.count == 2 ? zeroPadded(year % 100, 2) : zeroPadded(year, t.count); break;
        case 'M':
            out += t.count >= 3 ? dateName(kDateMonthNames[f.tm_mon], t.count) : zeroPadded(f.tm_mon + 1, t.count);
            break;
        case 'd': out += zeroPadded(f.tm_mday, t.count); break;
        case 'E': out += dateName(kDateDayNames[f.tm_wday], t.count); break;
        case 'H': out += zeroPadded(f.tm_hour, t.count); break;
        // Midnight and noon are both written as 12: hour 0 gives 12, 12 gives 12 and 13 gives 1.
        case 'h': out += zeroPadded(f.tm_hour % 12 == 0 ? 12 : f.tm_hour % 12, t.count); break;
        case 'a': out += f.tm_hour < 12 ? "AM" : "PM"; break;
        case 'm': out += zeroPadded(f.tm_min, t.count); break;
        case 's': out += zeroPadded(f.tm_sec, t.count); break;
        case 'S': {
            // Milliseconds as count digits: cut for fewer than three, zeros after for more.
            std::string digits = zeroPadded(millis, 3);
            if (t.count <= 3) digits.resize(static_cast<size_t>(t.count));
            else digits.append(static_cast<size_t>(t.count - 3), '0');
            out += digits;
            break;
        }
        default: return false;
        }
    }
    return true;
}

// Needs pos to be at most text.size(), or the unsigned subtraction wraps; the parser keeps this by
// advancing only over matched text. The casts matter because tolower is undefined for negative
// char values.
bool startsWithNoCase(const std::string& text, size_t pos, const std::string& word)
{
    if (text.size() - pos < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[pos + i])) !=
            std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    }
    return true;
}

// The index of the name at pos (full names before abbreviations), advancing pos; -1 if none.
int matchDateName(const std::string& text, size_t& pos, const char* const* names, int count)
{
    // With abbreviations first, "January" would match as "Jan" and leave "uary" to fail the next
    // token. Either form is accepted whatever the field's count.
    for (int form = 0; form < 2; ++form) {
        for (int i = 0; i < count; ++i) {
            const std::string name = form == 0 ? std::string(names[i]) : std::string(names[i], 3);
            if (startsWithNoCase(text, pos, name)) {
                pos += name.size();
                return i;
            }
        }
    }
    return -1;
}

// Calendar year of a two-digit year: within 80 years before and 20 after the current one.
long long yearOfTwoDigits(long long twoDigits)
{
    const time_t now = ::time(nullptr);
    struct tm f {};
    long long current = 2000;
    if (localtime_r(&now, &f) != nullptr) current = static_cast<long long>(f.tm_year) + 1900;
    const long long base = current - 80;
    // Puts the two digits in the century of base, then moves up one century if that falls before
    // the window. With 2024 as the current year, base is 1944: 85 gives 1985, while 30 gives 1930
    // and then 2030.
    long long year = base - base % 100 + twoDigits;
    if (year < base) year += 100;
    return year;
}

// Consumes the text token by token, with pos at the first unread character. Values are only
// collected in the loop; ranges and the calendar are checked afterwards, when all fields are
// known, and at is written only on success.
bool parseDateText(const std::vector<DatePatternToken>& tokens, const std::string& text, CFAbsoluteTime& at)
{
    long long year = 1970;
    // An hour12 of -1 means no h field was read, which keeps it apart from a typed 0 that must be
    // refused.
    long long month = 1, day = 1, hour = 0, hour12 = -1, minute = 0, second = 0, millis = 0;
    int afternoon = -1;
    size_t pos = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const DatePatternToken& t = tokens[i];
        if (t.letter == 0) {
            if (text.compare(pos, t.literal.size(), t.literal) != 0) return false;
            pos += t.literal.size();
            continue;
        }
        if (t.letter == 'M' && t.count >= 3) {
            const int m = matchDateName(text, pos, kDateMonthNames, 12);
            if (m < 0) return false;
            month = m + 1;
            continue;
        }
        if (t.letter == 'E') {
            // The weekday must be a known name but is otherwise dropped; it is not compared with
            // the date.
            if (matchDateName(text, pos, kDateDayNames, 7) < 0) return false;
            continue;
        }
        if (t.letter == 'a') {
            if (startsWithNoCase(text, pos, "AM")) afternoon = 0;
            else if (startsWithNoCase(text, pos, "PM")) afternoon = 1;
            else return false;
            pos += 2;
            continue;
        }
        // A number: as many digits as there are, or exactly count of them when another
        // number follows at once ("HHmm").
        const bool adjacent = i + 1 < tokens.size() && isNumericDateField(tokens[i + 1]);
        const size_t maxDigits = adjacent ? static_cast<size_t>(t.count) : 10;
        size_t n = 0;
        long long value = 0;
        while (n < maxDigits && pos + n < text.size() && std::isdigit(static_cast<unsigned char>(text[pos + n]))) {
            value = value * 10 + (text[pos + n] - '0');
            ++n;
        }
        if (n == 0 || (adjacent && n != maxDigits)) return false;
        pos += n;
        switch (t.letter) {
        // The window applies only when two digits were typed: yy reading "2024" keeps 2024 if no
        // numeric field follows.
        case 'y': year = (t.count == 2 && n == 2) ? yearOfTwoDigits(value) : value; break;
        case 'M': month = value; break;
        case 'd': day = value; break;
        case 'H': hour = value; break;
        case 'h': hour12 = value; break;
        case 'm': minute = value; break;
        case 's': second = value; break;
        case 'S': {
            // A fraction: "5" is 500 ms, "123456" is 123 ms.
            millis = value;
            for (size_t k = n; k < 3; ++k) millis *= 10;
            for (size_t k = 3; k < n; ++k) millis /= 10;
            break;
        }
        default: return false;
        }
    }
    if (pos != text.size()) return false;
    if (hour12 >= 0) {
        if (hour12 < 1 || hour12 > 12) return false;
        // The remainder turns 12 into 0 before the afternoon is added: 12 AM is 0, 12 PM is 12 and
        // 1 PM is 13. Without an a field the hour counts as morning.
        hour = hour12 % 12 + (afternoon == 1 ? 12 : 0);
    }
    // Checked before the casts to int below, which up to ten digits could overflow. The day is
    // only bounded by 31 here; the month's real length is tested after mktime.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59 ||
        year < -100000 || year > 100000)
        return false;
    struct tm f {};
    f.tm_year = static_cast<int>(year - 1900);
    f.tm_mon = static_cast<int>(month - 1);
    f.tm_mday = static_cast<int>(day);
    f.tm_hour = static_cast<int>(hour);
    f.tm_min = static_cast<int>(minute);
    f.tm_sec = static_cast<int>(second);
    // Lets mktime work out whether daylight saving applies on that date.
    f.tm_isdst = -1;
    const time_t t = ::mktime(&f);
    // A day the month does not have (31 April) comes back moved to the next month.
    if (f.tm_mday != day || f.tm_mon != month - 1 || f.tm_year != year - 1900) return false;
    at = static_cast<double>(static_cast<long long>(t) - static_cast<long long>(kCFAbsoluteTimeIntervalSince1970)) +
         static_cast<double>(millis) / 1000.0;
    return true;
}

// The UTF-8 text of a string of this layer; false when it cannot be converted.
bool dateStringText(CFStringRef string, std::string& out)
{
    if (CFGetTypeID(string) != CF_TYPE_STRING) return false;
    if (const char* direct = CFStringGetCStringPtr(string, kCFStringEncodingUTF8)) {
        out = direct;
        return true;
    }
    // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
    // units, so three per unit plus the terminator is enough.
    std::vector<char> buffer(static_cast<size_t>(CFStringGetLength(string)) * 3 + 1);
    if (!CFStringGetCString(string, buffer.data(), static_cast<CFIndex>(buffer.size()), kCFStringEncodingUTF8))
        return false;
    out = buffer.data();
    return true;
}

bool isDateFormatter(CFDateFormatterRef formatter)
{
    return formatter != nullptr && CFGetTypeID(formatter) == CF_TYPE_DATE_FORMATTER;
}

}  // namespace

CFDateFormatterRef CFDateFormatterCreate(CFAllocatorRef, CFLocaleRef locale, CFDateFormatterStyle dateStyle,
                                         CFDateFormatterStyle timeStyle)
{
    if (locale != nullptr || dateStyle != kCFDateFormatterNoStyle || timeStyle != kCFDateFormatterNoStyle)
        return nullptr;
    return new (std::nothrow) CFDateFormatterObject();
}

// The new text is converted into a local first and swapped in only on success, so a failure leaves
// the old pattern in use. Letters are not checked here; an unknown one shows up as null from the
// conversions.
void CFDateFormatterSetFormat(CFDateFormatterRef formatter, CFStringRef format)
{
    if (!isDateFormatter(formatter)) return;
    try {
        std::string pattern;
        if (!dateStringText(format, pattern)) return;
        formatter->pattern.swap(pattern);
    } catch (...) {
        return;
    }
    CFRelease(formatter->format);
    formatter->format = CFStringCreateCopy(nullptr, format);
}

CFStringRef CFDateFormatterGetFormat(CFDateFormatterRef formatter)
{
    return isDateFormatter(formatter) ? formatter->format : nullptr;
}

CFStringRef CFDateFormatterCreateStringWithDate(CFAllocatorRef, CFDateFormatterRef formatter, CFDateRef date)
{
    if (!isDateFormatter(formatter) || CFGetTypeID(date) != CF_TYPE_DATE) return nullptr;
    try {
        std::vector<DatePatternToken> tokens;
        std::string text;
        if (!tokenizeDatePattern(formatter->pattern, tokens) ||
            !formatDateFields(tokens, CFDateGetAbsoluteTime(date), text))
            return nullptr;
        return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
    } catch (...) {
        return nullptr;
    }
}

// An empty pattern matches only empty text and then yields the start of 1970 in local time.
CFDateRef CFDateFormatterCreateDateFromString(CFAllocatorRef, CFDateFormatterRef formatter, CFStringRef text,
                                              void* rangep)
{
    if (!isDateFormatter(formatter) || rangep != nullptr) return nullptr;
    try {
        std::string value;
        std::vector<DatePatternToken> tokens;
        CFAbsoluteTime at = 0;
        if (!dateStringText(text, value) || !tokenizeDatePattern(formatter->pattern, tokens) ||
            !parseDateText(tokens, value, at))
            return nullptr;
        return CFDateCreate(nullptr, at);
    } catch (...) {
        return nullptr;
    }
}
