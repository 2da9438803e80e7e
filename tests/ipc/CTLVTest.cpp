/*
 * Checks CTLV, a list of attributes in two wire forms: inline (type word with bit 15 set, then a
 * 16-bit value) and length-prefixed (type, 16-bit length, bytes), with the header words in
 * big-endian order. The tests fill a list by appending or by parsing a byte body, then read it
 * back by position, by type and occurrence, or as a whole body. Expected results come from literal
 * hexadecimal bodies or from a plain walk over the same list. Much of the attention goes to state:
 * what a failed call leaves behind, and whether lookups by type still agree with the list after it
 * changes.
 */
#include "ipc/CTLV.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "IpcTestUtil.h"

using ipctest::hex;
using ipctest::toHex;

namespace {

// Serialises in two passes: a null buffer with size 0 asks for the needed size, then a buffer of
// that size is filled. An empty list needs no bytes, so its size query returns 0 instead of the
// insufficient-buffer status. EXPECT is used because ASSERT cannot return from a function that has
// a result.
std::vector<unsigned char> tlvBytes(const CTLV& list)
{
    unsigned int size = 0;
    long rc = list.GetTLV(nullptr, size);
    EXPECT_TRUE(rc == 0 || rc == TLV_ERROR_INSUFFICIENT_BUFFER);
    std::vector<unsigned char> out(size);
    EXPECT_EQ(list.GetTLV(out.data(), size), 0);
    out.resize(size);
    return out;
}

// One attribute and its expected bytes. isInline decides which fields count: value for the inline
// form, bytes for the length-prefixed one; the other is left zero or empty.
struct AttributeCase {
    const char* name;
    bool isInline;
    unsigned short type;
    unsigned short value;           // inline
    std::vector<unsigned char> bytes;  // length-prefixed
    const char* wire;
};

}  // namespace

TEST(CTLV, AttributeGoldenVectorsBuildAndParseBack)
{
    // Inline type 3 becomes 0x8000 + 3 = 80 03, followed by its value 00 01. A length-prefixed
    // value is copied byte for byte, so 5405 = 0x151D stays 1D 15 00 00 while the type and length
    // before it are big-endian.
    const AttributeCase cases[] = {
        {"inline type 3 value 1", true, 3, 1, {}, "80 03 00 01"},
        {"inline largest type", true, 0x7FFF, 0xFFFF, {}, "FF FF FF FF"},
        {"length-prefixed 4 bytes", false, 1, 0, {1, 2, 3, 4}, "00 01 00 04 01 02 03 04"},
        {"empty value", false, 7, 0, {}, "00 07 00 00"},
        {"string cli with NUL", false, 2, 0, {0x63, 0x6C, 0x69, 0x00}, "00 02 00 04 63 6C 69 00"},
        {"bitmap 5405 in host order", false, 1, 0, {0x1D, 0x15, 0x00, 0x00},
         "00 01 00 04 1D 15 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTLV list;
        if (c.isInline)
            ASSERT_EQ(list.AddAttribute(c.type, c.value), 0);
        else
            ASSERT_EQ(list.AddAttribute(c.type, static_cast<unsigned short>(c.bytes.size()),
                                        c.bytes.empty() ? nullptr : c.bytes.data()),
                      0);
        // Both sides pass through toHex, so the spacing and letter case of the table text do not
        // matter.
        EXPECT_EQ(toHex(tlvBytes(list)), toHex(hex(c.wire)));

        const auto wire = hex(c.wire);
        CTLV back;
        ASSERT_EQ(back.SetTLV(wire.data(), static_cast<unsigned int>(wire.size())), 0);
        ASSERT_EQ(back.GetAttributeCount(), 1u);
        EXPECT_EQ(back.IsBasicValue(0), c.isInline);
        unsigned short type = 0;
        if (c.isInline) {
            unsigned short v = 0;
            EXPECT_EQ(back.GetAttribute(0, type, v), 0);
            EXPECT_EQ(v, c.value);
        } else {
            unsigned short len = 0;
            // Starts as a non-null marker: for an empty value the getter has to store null itself,
            // and a pointer it left untouched would fail the check below.
            const unsigned char* p = reinterpret_cast<const unsigned char*>(1);
            EXPECT_EQ(back.GetAttribute(0, type, len, &p), 0);
            EXPECT_EQ(std::vector<unsigned char>(p, p + len), c.bytes);
            if (c.bytes.empty()) {
                EXPECT_EQ(p, nullptr);
            }
        }
        EXPECT_EQ(type, c.type);
    }
}

// The first four bodies begin with two well-formed attributes (4 + 8 bytes) and break only
// afterwards. The parse must then keep neither those two nor the old content.
TEST(CTLV, ParseIsAllOrNothing)
{
    const char* good = "80 03 00 01 00 01 00 04 01 02 03 04";
    const struct {
        const char* name;
        std::string wire;
    } cases[] = {
        {"1 stray byte", std::string(good) + " 00"},
        {"2 stray bytes", std::string(good) + " 00 01"},
        {"3 stray bytes", std::string(good) + " 80 01 00"},
        {"length past the end", std::string(good) + " 00 05 00 09 01 02 03"},
        {"length past the end first", "00 05 FF FF 01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTLV list;
        ASSERT_EQ(list.AddAttribute(9, 9), 0);  // replaced even though the parse fails
        const auto wire = hex(c.wire);
        EXPECT_EQ(list.SetTLV(wire.data(), static_cast<unsigned int>(wire.size())),
                  TLV_ERROR_INVALID_BUFFER);
        EXPECT_EQ(list.GetAttributeCount(), 0u);
        // Types 1 and 3 are the two attributes that preceded the fault. Type 3 is inline, which
        // HasAttribute does not report, so its absence is checked with a lookup instead.
        EXPECT_FALSE(list.HasAttribute(1));
        unsigned short v = 0;
        EXPECT_EQ(list.GetInfoByType(3, v, 0), TLV_ERROR_NO_ATTRIBUTE);
    }
    CTLV list;
    ASSERT_EQ(list.AddAttribute(9, 9), 0);
    EXPECT_EQ(list.SetTLV(nullptr, 0), TLV_ERROR_INVALID_BUFFER);
    EXPECT_EQ(list.GetAttributeCount(), 1u);  // null data leaves the list unchanged
    // A non-null pointer with length 0 is a valid empty body, unlike null: it succeeds and
    // replaces the old content with nothing.
    unsigned char none = 0;
    EXPECT_EQ(list.SetTLV(&none, 0), 0);
    EXPECT_EQ(list.GetAttributeCount(), 0u);
}

TEST(CTLV, LookupByOccurrenceReadsTheNthAndStopsAtTheRealCount)
{
    CTLV list;
    // The list becomes 29:A0, 5:0, 29:A1, 5:1, 29:A2, 5:2. Occurrences count from zero within one
    // type, so occurrence 1 of type 29 is the third attribute of the list.
    for (unsigned char i = 0; i < 3; ++i) {
        unsigned char v = static_cast<unsigned char>(0xA0 + i);
        ASSERT_EQ(list.AddAttribute(29, 1, &v), 0);
        ASSERT_EQ(list.AddAttribute(5, i), 0);
    }
    EXPECT_EQ(list.GetTypeCount(29), 3u);
    EXPECT_EQ(list.GetTypeCount(6), 0u);
    unsigned char buf = 0;
    unsigned int len = 1;
    EXPECT_EQ(list.GetInfoByType(29, &buf, len, 1), 0);
    EXPECT_EQ(buf, 0xA1);
    // The length is the buffer's capacity on entry and the value's size on return, so it is set
    // again before the next read.
    len = 1;
    EXPECT_EQ(list.GetInfoByType(29, &buf, len, 3), TLV_ERROR_NO_ATTRIBUTE);
    // Cut to 16 bits this type would be 29 and would be found; the lookup has to compare the full
    // width.
    EXPECT_EQ(list.GetInfoByType(0x10000 + 29, &buf, len, 0), TLV_ERROR_NO_ATTRIBUTE);
    unsigned short v = 0;
    EXPECT_EQ(list.GetInfoByType(5, v, 2), 0);
    EXPECT_EQ(v, 2);
}

// Each getter serves one form: asking for bytes from an inline attribute, or for a 16-bit value
// from a length-prefixed one, gives a status of its own, distinct from the one for a missing type.
TEST(CTLV, LookupStatusesFollowTheAttributeForm)
{
    CTLV list;
    const unsigned char data[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(list.AddAttribute(1, 5, data), 0);
    ASSERT_EQ(list.AddAttribute(2, 0x1234), 0);

    unsigned char small[2];
    unsigned int len = 2;
    EXPECT_EQ(list.GetInfoByType(1, small, len, 0), TLV_ERROR_INSUFFICIENT_BUFFER);
    // The refused read reports the size it needs, so a caller can allocate 5 bytes and try again.
    EXPECT_EQ(len, 5u);
    // A capacity of 10 rules out the buffer size as the cause of the refusal, which leaves the
    // inline form.
    len = 10;
    EXPECT_EQ(list.GetInfoByType(2, small, len, 0), TLV_ERROR_NOT_TLV_FIELD);
    unsigned short v = 0;
    EXPECT_EQ(list.GetInfoByType(1, v, 0), TLV_ERROR_NOT_TV_FIELD);
    // A capacity above 16 bits is not truncated into a small one.
    unsigned char big[8];
    // Kept to 16 bits, 0x10002 would be 2, less than the 5 bytes stored, and the read would fail.
    len = 0x10000 + 2;
    EXPECT_EQ(list.GetInfoByType(1, big, len, 0), 0);
    EXPECT_EQ(len, 5u);

    EXPECT_TRUE(list.HasAttribute(1));
    EXPECT_FALSE(list.HasAttribute(2));  // present only inline
    EXPECT_FALSE(list.HasAttribute(3));
}

TEST(CTLV, SizeQueryAndNullBuffer)
{
    CTLV empty;
    unsigned int len = 0;
    EXPECT_EQ(empty.GetTLV(nullptr, len), 0);
    EXPECT_EQ(len, 0u);
    CTLV list;
    ASSERT_EQ(list.AddAttribute(1, 1), 0);
    // Null data is accepted when the length is 0. Such an attribute is a bare 4-byte header, so
    // together with the inline one the body is 8 bytes.
    ASSERT_EQ(list.AddAttribute(2, 0, nullptr), 0);
    len = 0;
    EXPECT_EQ(list.GetTLV(nullptr, len), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(len, 8u);
    len = 8;
    // With enough capacity announced, the null pointer is no longer a size query but a caller's
    // error, hence the different status.
    EXPECT_EQ(list.GetTLV(nullptr, len), TLV_ERROR_BAD_PARAMETER);
}

TEST(CTLV, AppendRefusesWhatTheWireCannotCarry)
{
    CTLV list;
    EXPECT_EQ(list.AddAttribute(1, 3, nullptr), TLV_ERROR_INVALID_BUFFER);
    // Bit 15 of the type word marks the inline form; such a type would be misread.
    const unsigned char b = 0;
    EXPECT_EQ(list.AddAttribute(0x8001, 1, &b), TLV_ERROR_INVALID_TYPE);
    EXPECT_EQ(list.AddAttribute(0x8001, 1), TLV_ERROR_INVALID_TYPE);
    // A refused append leaves no partial entry behind.
    EXPECT_EQ(list.GetAttributeCount(), 0u);
}

// TLV_ERROR_NO_MORE_DATA on the last attribute comes with valid outputs. A reading loop must use
// them before it stops, or it loses the final attribute.
TEST(CTLV, GetNextAttributeDeliversTheLastValueWithNoMoreData)
{
    CTLV list;
    ASSERT_EQ(list.AddAttribute(1, 11), 0);
    const unsigned char d[] = {9, 8};
    ASSERT_EQ(list.AddAttribute(2, 2, d), 0);
    unsigned int index = 0;
    unsigned short type = 0, value = 0, length = 0;
    bool isInline = false;
    unsigned char buf[2] = {};
    EXPECT_EQ(list.GetNextAttribute(index, type, isInline, value, length, buf), 0);
    EXPECT_TRUE(isInline);
    EXPECT_EQ(value, 11);
    // Gives the capacity of buf for the length-prefixed attribute that comes next; the inline read
    // before it needed none.
    length = 2;
    EXPECT_EQ(list.GetNextAttribute(index, type, isInline, value, length, buf),
              TLV_ERROR_NO_MORE_DATA);
    EXPECT_FALSE(isInline);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(buf[1], 8);
    EXPECT_EQ(index, 2u);

    // A failed read leaves the index where it was.
    index = 1;
    // This overload reads inline values only, and position 1 holds a length-prefixed one. Since
    // the index stays, the caller can read the same attribute again with the other overload.
    EXPECT_EQ(list.GetNextAttribute(index, type, value), TLV_ERROR_NOT_TV_FIELD);
    EXPECT_EQ(index, 1u);
}

TEST(CTLV, CopyKeepsInlineAttributesInline)
{
    const auto wire = hex("80 03 00 01 00 01 00 04 01 02 03 04 00 07 00 00");
    CTLV a, b;
    ASSERT_EQ(a.SetTLV(wire.data(), static_cast<unsigned int>(wire.size())), 0);
    // Copies from another list instead of parsing bytes. Were the form lost, 80 03 00 01 would
    // come out with a length word and a separate value.
    ASSERT_EQ(b.SetTLV(a), 0);
    EXPECT_EQ(toHex(tlvBytes(b)), toHex(wire));
}

// The index by type is made on the first lookup and must follow every later change: an
// append after a lookup, a re-parse, a clear. Checked against a walk over the list.
TEST(CTLV, LookupByTypeFollowsAppendsAndReparses)
{
    // Walks the list by position and requires the lookup by type to give the same pointer and
    // length for each occurrence, so both must refer to the same stored bytes. Inline attributes
    // are skipped because they have no bytes to point to. A failed ASSERT leaves only this lambda,
    // not the whole test.
    auto expectMatchesWalk = [](const CTLV& list, unsigned int type) {
        unsigned int occurrence = 0;
        for (unsigned int i = 0; i < list.GetAttributeCount(); ++i) {
            unsigned short t = 0;
            ASSERT_EQ(list.GetType(i, t), 0);
            if (t != type || list.IsBasicValue(i)) continue;
            const unsigned char* byPosition = nullptr;
            unsigned short length = 0;
            ASSERT_EQ(list.GetAttribute(i, t, length, &byPosition), 0);
            const unsigned char* byType = nullptr;
            unsigned int typeLength = 0xFFFF;
            ASSERT_EQ(list.GetInfoByType(type, byType, typeLength, occurrence), 0) << occurrence;
            EXPECT_EQ(byType, byPosition);
            EXPECT_EQ(typeLength, length);
            ++occurrence;
        }
        EXPECT_EQ(list.GetTypeCount(type), occurrence);
    };
    // A body of 3000 attributes of interleaved types, values naming their position.
    std::vector<unsigned char> wire;
    for (unsigned int i = 0; i < 3000; ++i) {
        // Every seventh attribute, from 0 on, has type 0x7FFF and the rest have types 1 to 5. For
        // example, i = 300 gives 300 % 7 = 6, so type 1 + 0 = 1 with value 01 2C. Type 6 does not
        // occur, which makes it the absent case below.
        const unsigned short type = static_cast<unsigned short>(i % 7 == 0 ? 0x7FFF : 1 + i % 5);
        wire.insert(wire.end(), {static_cast<unsigned char>(type >> 8), static_cast<unsigned char>(type), 0, 2,
                                 static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)});
    }
    CTLV list;
    ASSERT_EQ(list.SetTLV(wire.data(), static_cast<unsigned int>(wire.size())), 0);
    ASSERT_EQ(list.GetAttributeCount(), 3000u);
    for (unsigned int type : {1u, 3u, 0x7FFFu, 6u}) expectMatchesWalk(list, type);
    EXPECT_EQ(toHex(tlvBytes(list)), toHex(wire));

    // Appends after a lookup are found by the next one, behind the parsed occurrences.
    const unsigned int before = list.GetTypeCount(3);
    const unsigned char v[] = {0xEE};
    ASSERT_EQ(list.AddAttribute(3, 1, v), 0);
    ASSERT_EQ(list.AddAttribute(6, 0x4242), 0);
    EXPECT_EQ(list.GetTypeCount(3), before + 1);
    unsigned char got = 0;
    unsigned int length = 1;
    // Counting from zero, the old count is the occurrence number of the appended attribute.
    ASSERT_EQ(list.GetInfoByType(3, &got, length, before), 0);
    EXPECT_EQ(got, 0xEE);
    unsigned short inlineValue = 0;
    ASSERT_EQ(list.GetInfoByType(6, inlineValue, 0), 0);
    EXPECT_EQ(inlineValue, 0x4242);
    expectMatchesWalk(list, 3);

    // A re-parse and a clear leave no trace of the old index.
    const auto small = hex("00 03 00 01 07 80 06 00 09");
    ASSERT_EQ(list.SetTLV(small.data(), static_cast<unsigned int>(small.size())), 0);
    EXPECT_EQ(list.GetTypeCount(3), 1u);
    EXPECT_EQ(list.GetTypeCount(1), 0u);
    ASSERT_EQ(list.GetInfoByType(6, inlineValue, 0), 0);
    EXPECT_EQ(inlineValue, 9);
    // The lookups just made have indexed the new body, so the clear has an index to drop here too.
    list.Clear();
    EXPECT_EQ(list.GetTypeCount(3), 0u);
    EXPECT_FALSE(list.HasAttribute(3));
}

// Reads by occurrence that switch between types, ask for absent types and run past the
// end each get their own type's answer: what one lookup keeps never answers another.
TEST(CTLV, InterleavedLookupsByTypeEachFindTheirOwnType)
{
    CTLV list;
    // Types 4 and 9 interleaved, the 9s a run of their own in the middle, then more 4s.
    std::vector<std::pair<unsigned short, unsigned char>> written;
    for (unsigned char i = 0; i < 40; ++i) {
        // Gives 21 nines and 19 fours: from 9 to 19 they are nines without a break, elsewhere only
        // multiples of 3 are.
        const unsigned short type = (i >= 10 && i < 20) || i % 3 == 0 ? 9 : 4;
        ASSERT_EQ(list.AddAttribute(type, 1, &i), 0);
        written.emplace_back(type, i);
    }
    // The expected answers, kept apart from the list: position n in each vector is occurrence n of
    // that type.
    std::vector<unsigned char> fours, nines;
    for (const auto& [type, value] : written) (type == 4 ? fours : nines).push_back(value);
    // Returns the byte found or, when the lookup fails, its status, so one comparison covers both
    // outcomes.
    const auto valueOf = [&list](unsigned int type, unsigned int occurrence) {
        unsigned char got = 0xFF;
        unsigned int length = 1;
        const long rc = list.GetInfoByType(type, &got, length, occurrence);
        return rc == 0 ? static_cast<long>(got) : rc;
    };
    const long absent = TLV_ERROR_NO_ATTRIBUTE;
    // Runs to 21 inclusive, one past the last nine and three rounds past the last four, so both
    // types are also read beyond their end. The absent types 77 and 0x10004 come in between to
    // disturb whatever the previous lookup kept.
    for (unsigned int n = 0; n < std::max(fours.size(), nines.size()) + 1; ++n) {
        EXPECT_EQ(valueOf(4, n), n < fours.size() ? static_cast<long>(fours[n]) : absent) << n;
        EXPECT_EQ(valueOf(77, n), absent) << n;
        EXPECT_EQ(valueOf(9, n), n < nines.size() ? static_cast<long>(nines[n]) : absent) << n;
        EXPECT_EQ(list.GetTypeCount(4), fours.size());
        EXPECT_EQ(valueOf(0x10004, n), absent) << n;
    }
    EXPECT_EQ(list.GetTypeCount(9), nines.size());
    EXPECT_EQ(list.GetTypeCount(3), 0u);
    EXPECT_EQ(list.GetTypeCount(0x7FFF), 0u);
    // An append between two lookups of the same type is seen by the second.
    const unsigned char extra = 0xEE;
    ASSERT_EQ(list.AddAttribute(9, 1, &extra), 0);
    EXPECT_EQ(list.GetTypeCount(9), nines.size() + 1);
    EXPECT_EQ(valueOf(9, static_cast<unsigned int>(nines.size())), 0xEE);
}

// Attribute objects: made from the list's bytes on request, or the very object adopted.
TEST(CTLV, SingleAttributeObjectsMirrorTheList)
{
    const auto wire = hex("80 03 00 01 00 01 00 04 01 02 03 04 00 07 00 00");
    CTLV list;
    ASSERT_EQ(list.SetTLV(wire.data(), static_cast<unsigned int>(wire.size())), 0);
    auto* adopted = new CSingleTLV;
    ASSERT_EQ(adopted->SetAttribute(9, 0x0102), 0);
    // On success the list takes ownership: the test does not delete the object afterwards.
    ASSERT_EQ(list.AddSingleTLV(adopted), 0);
    EXPECT_EQ(list.AddSingleTLV(nullptr), TLV_ERROR_BAD_PARAMETER);

    for (unsigned int i = 0; i < list.GetAttributeCount(); ++i) {
        SCOPED_TRACE(i);
        const CSingleTLV* single = nullptr;
        ASSERT_EQ(list.GetSingleTLV(i, &single), 0);
        unsigned int size = single->GetSize();
        std::vector<unsigned char> own(size);
        ASSERT_EQ(single->GetBuffer(own.data(), size), 0);
        const CSingleTLV* again = nullptr;
        ASSERT_EQ(list.GetSingleTLV(i, &again), 0);
        // Asking twice must give the same object, so a pointer handed out earlier is not replaced
        // by a later request.
        EXPECT_EQ(again, single);
        unsigned short type = 0;
        ASSERT_EQ(list.GetType(i, type), 0);
        const CSingleTLV* byType = nullptr;
        // Types 3, 1, 7 and 9 occur once each, so the lookup by type has a single right answer. It
        // finds inline attributes too, unlike HasAttribute.
        ASSERT_EQ(list.GetSingleTLVByType(type, &byType), 0);
        EXPECT_EQ(byType, single);
        // Position 3 is the adopted object, behind the three parsed attributes; it must be
        // returned itself, not as a copy.
        if (i == 3) {
            EXPECT_EQ(single, adopted);
            EXPECT_EQ(toHex(own), toHex(hex("80 09 01 02")));
        }
    }
    EXPECT_EQ(toHex(tlvBytes(list)), toHex(wire) + " " + toHex(hex("80 09 01 02")));
    const CSingleTLV* none = nullptr;
    // For attribute objects, both a position past the end and an unknown type give
    // TLV_ERROR_NO_MORE_DATA, not the TLV_ERROR_NO_ATTRIBUTE of the value lookups.
    EXPECT_EQ(list.GetSingleTLV(4, &none), TLV_ERROR_NO_MORE_DATA);
    EXPECT_EQ(list.GetSingleTLVByType(8, &none), TLV_ERROR_NO_MORE_DATA);
}
