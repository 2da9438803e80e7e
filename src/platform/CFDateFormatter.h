// Date formatters of the CoreFoundation-style value layer: turn a date into text and text
// back into a date by a pattern of the Unicode date format, in the local time zone, with
// English month and day names (a formatter takes no locale). Pattern letters:
//   y  year (yy: two digits, read with a window of 80 years back and 20 ahead)
//   M  month (M, MM: number; MMM: "Jan"; MMMM: "January")
//   d  day of the month      E  day of the week (E to EEE: "Mon"; EEEE: "Monday")
//   H  hour 0-23             h  hour 1-12        a  "AM" or "PM"
//   m  minute                s  second           S  fraction of the second
// A run of n letters writes at least n digits (S: exactly n). Text in single quotes is
// literal, two single quotes are one quote, and every other character stands for itself.
// Any other ASCII letter makes the pattern unusable: formatting and parsing answer null.
// Parsing takes the whole text: every field and literal in order, nothing left over; a
// field missing from the pattern takes its value from 1970-01-01 00:00:00.000.
// A formatter belongs to one thread at a time.
#pragma once

#include "platform/CFBase.h"
#include "platform/CFLocale.h"

class CFDateFormatterObject;
using CFDateFormatterRef = CFDateFormatterObject*;

enum CFDateFormatterStyle : CFIndex {
    kCFDateFormatterNoStyle = 0,
    kCFDateFormatterShortStyle = 1,
    kCFDateFormatterMediumStyle = 2,
    kCFDateFormatterLongStyle = 3,
    kCFDateFormatterFullStyle = 4,
};

// A formatter with an empty pattern. The locale must be null and both styles
// kCFDateFormatterNoStyle (the only formatter this layer has); otherwise null.
CFDateFormatterRef CFDateFormatterCreate(CFAllocatorRef, CFLocaleRef locale,
                                         CFDateFormatterStyle dateStyle,
                                         CFDateFormatterStyle timeStyle);
// Replaces the pattern (a null or unconvertible string leaves it as it was).
void CFDateFormatterSetFormat(CFDateFormatterRef formatter, CFStringRef format);
// The pattern (get rule), or null.
CFStringRef CFDateFormatterGetFormat(CFDateFormatterRef formatter);
// Create rule; null for a null argument, an unusable pattern or a date outside the
// system's calendar range.
CFStringRef CFDateFormatterCreateStringWithDate(CFAllocatorRef, CFDateFormatterRef formatter,
                                                CFDateRef date);
// Create rule; null when the text does not match the pattern. Only whole-text parsing
// exists: rangep must be null.
CFDateRef CFDateFormatterCreateDateFromString(CFAllocatorRef, CFDateFormatterRef formatter,
                                              CFStringRef text, void* rangep);
