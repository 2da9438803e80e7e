/*
 * Checks the certificate record against exact bytes: attributes are set, serialised and compared
 * as hex, and then read back from that record or a second one filled by Deserialize. An attribute
 * on the wire is a two-byte type and a two-byte length, both high byte first, then the value.
 * Failures come back as return codes, and the cases also pin what a failed call leaves in its
 * output.
 */
#include "ipc/CCertificateInfoTlv.h"

#include <gtest/gtest.h>

#include "IpcTestUtil.h"

using ipctest::hex;
using ipctest::toHex;

TEST(CCertificateInfoTlv, ThumbprintRecordIsByteExactWithoutNul)
{
    CCertificateInfoTlv record;
    ASSERT_EQ(record.SetThumbprint("AB12"), 0);
    std::vector<unsigned char> body;
    ASSERT_EQ(record.Serialize(body), 0);
    EXPECT_EQ(toHex(body), "00 01 00 04 41 42 31 32");
    CCertificateInfoTlv back;
    ASSERT_EQ(back.Deserialize(body), 0);
    std::string thumb;
    EXPECT_EQ(back.GetThumbprint(thumb), 0);
    EXPECT_EQ(thumb, "AB12");
    EXPECT_TRUE(back.HasThumbprint());
    EXPECT_FALSE(back.HasCertStore());
}

TEST(CCertificateInfoTlv, FixedSizeValues)
{
    CCertificateInfoTlv record;
    ASSERT_EQ(record.SetCertStore(5), 0);
    ASSERT_EQ(record.SetProviderType(0x1122334455667788UL), 0);
    ASSERT_EQ(record.SetFromSmartcard(true), 0);
    std::vector<unsigned char> body;
    ASSERT_EQ(record.Serialize(body), 0);
    // The header is high byte first but the numbers inside are low byte first: store 5 is 05 00 00
    // 00, and the provider type runs from 88 down to 11.
    EXPECT_EQ(toHex(body), "00 02 00 04 05 00 00 00 00 06 00 08 88 77 66 55 44 33 22 11 00 07 00 01 01");
    unsigned int store = 0;
    unsigned long type = 0;
    bool smartcard = false;
    EXPECT_EQ(record.GetCertStore(store), 0);
    EXPECT_EQ(store, 5u);
    EXPECT_EQ(record.GetProviderType(type), 0);
    EXPECT_EQ(type, 0x1122334455667788UL);
    EXPECT_EQ(record.GetFromSmartcard(smartcard), 0);
    EXPECT_TRUE(smartcard);

    const struct {
        const char* wire;
        long storeRc;
        bool smartcard;
    } cases[] = {
        {"00 02 00 02 05 00 00 07 00 01 02", GLOBAL_ERROR_UNEXPECTED, true},  // 2-byte store; byte 02
        {"00 07 00 01 00", TLV_ERROR_NO_ATTRIBUTE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        CCertificateInfoTlv r;
        ASSERT_EQ(r.Deserialize(hex(c.wire)), 0);
        // 99 is a sentinel: a wrong length and a missing attribute must both leave the caller's
        // value alone.
        store = 99;
        EXPECT_EQ(r.GetCertStore(store), c.storeRc);
        EXPECT_EQ(store, 99u);
        // Starting from the opposite value proves that the getter wrote the flag. Byte 02 reads as
        // true, so any test for exactly 1 would fail here.
        smartcard = !c.smartcard;
        EXPECT_EQ(r.GetFromSmartcard(smartcard), 0);
        EXPECT_EQ(smartcard, c.smartcard);
    }
}

TEST(CCertificateInfoTlv, EmptyAndMalformedRecords)
{
    CCertificateInfoTlv empty;
    std::vector<unsigned char> body{1};
    // The stale byte in body must go even though the call fails.
    EXPECT_EQ(empty.Serialize(body), CERTIFICATEINFO_ERROR_NO_DATA);
    EXPECT_TRUE(body.empty());
    long rc = 0;
    CCertificateInfoTlv copy(rc, empty);
    EXPECT_EQ(rc, CERTIFICATEINFO_ERROR_NO_DATA);

    CCertificateInfoTlv record;
    ASSERT_EQ(record.SetReaderName("Reader 1"), 0);
    // Empty input succeeds and keeps what the record held, whereas the malformed input below,
    // which claims 9 bytes and brings 1, drops the reader name as well.
    EXPECT_EQ(record.Deserialize({}), 0);
    EXPECT_TRUE(record.HasReaderName());
    EXPECT_EQ(record.Deserialize(hex("00 04 00 09 41")), TLV_ERROR_INVALID_BUFFER);
    EXPECT_EQ(record.GetAttributeCount(), 0u);

    CCertificateInfoTlv source;
    ASSERT_EQ(source.SetCertPKCS7({1, 2, 3}), 0);
    CCertificateInfoTlv copied(rc, source);
    ASSERT_EQ(rc, 0);
    std::vector<unsigned char> pkcs7;
    EXPECT_EQ(copied.GetCertPKCS7(pkcs7), 0);
    EXPECT_EQ(pkcs7, (std::vector<unsigned char>{1, 2, 3}));
}

TEST(CCertificateInfoTlv, SmartcardInfoNeedsAllFourAttributes)
{
    CCertificateInfoTlv record;
    ASSERT_EQ(record.SetContainerName("c"), 0);
    ASSERT_EQ(record.SetProviderName("p"), 0);
    ASSERT_EQ(record.SetProviderType(1UL), 0);
    EXPECT_FALSE(record.IsSmartcardInfoPopulated());
    ASSERT_EQ(record.SetReaderName("r"), 0);
    EXPECT_TRUE(record.IsSmartcardInfoPopulated());
}
