/*
 * Checks the message tables and the lookup by id that runs over them. The first test pins the
 * order, first id and size of each set and walks its rows for null strings. The others go through
 * GetLogMessage, which answers a row for a known id and a shared placeholder row, not null, for an
 * id outside the sets. A set covers consecutive ids from its first id, so the sizes pinned in the
 * first test decide which ids hit or miss in the others.
 */
#include "common/CLoggingMessages.h"

#include <gtest/gtest.h>

#include <string>

TEST(CLoggingMessages, ElevenSetsInSearchOrder)
{
    struct Set
    {
        Logging::MessageID first;
        uint64_t count;
    };
    // First id and row count, compared by position, so reordering the sets fails too. For example,
    // {3000, 38} covers 3000 to 3037, which is why 3037 is found below and 3038 is not.
    const Set expected[] = {{0, 4},     {10, 6},    {2000, 160}, {3000, 38}, {4000, 2}, {5000, 23},
                            {5900, 23}, {6100, 18}, {6200, 7},   {6300, 1},  {7000, 8}};
    unsigned long count = 0;
    const LogMessageSet* sets = CLoggingMessages::getTables(count);
    // Must stop the test on a mismatch, since the loop uses count to index expected, which has 11
    // entries.
    ASSERT_EQ(count, 11u);
    for (unsigned long i = 0; i < count; ++i) {
        EXPECT_EQ(sets[i].firstId, expected[i].first);
        EXPECT_EQ(sets[i].count, expected[i].count);
        for (uint64_t r = 0; r < sets[i].count; ++r) {
            ASSERT_NE(sets[i].rows[r].name, nullptr);
            ASSERT_NE(sets[i].rows[r].format, nullptr);
        }
    }
    unsigned long n = 0;
    // The accessor for one set must hand out the same row array as entry 3 of the full list, not a
    // copy, and overwrite n with its size.
    EXPECT_EQ(CLoggingMessages::get_message_set_3000(n), sets[3].rows);
    EXPECT_EQ(n, 38u);
}

TEST(CLoggingMessages, LooksUpRowsByIdAndMissesGiveTheUnknownRow)
{
    struct Case
    {
        Logging::MessageID id;
        const char* name;
        uint32_t severity;
        const char* format;
    };
    // Id 0 is a real row named MID_UNKNOWN with severity 5, distinct from the miss row UNKNOWN
    // with severity 7. Ids 4 and 9 fall in the gap between the set ending at 3 and the one
    // starting at 10.
    const Case cases[] = {
        {0, "MID_UNKNOWN", 5, "%s"},
        {1, "MID_DEBUG_MESSAGE", 7, "Function: %s\nFile: %s\nLine: %d\n%s"},
        {2, "MID_DEBUG_RETURN_CODE", 7,
         "Function: %s\nFile: %s\nLine: %d\nInvoked Function: %s\nReturn Code: %d (0x%.8X)\nDescription: %s\n%s"},
        {3, "MID_VERBOSE_MESSAGE", 7, "[%s] %s:%d(%s) %s"},
        {2031, "MID_KVNAGENT_I_CONNECT_PROXY_EXCEPTION", 5,
         "The Vexlo Morrowline - Quellaport VPN has obtained the following proxy exception list from the operating system:\n%s"},
        {3007, "MID_KVNAPI_SCRIPT_EXIT", 5, "Script \"%s\" exited with code %d."},
        {3018, "MID_KVNAPI_MULTIPLE_HTTP_FIELDS_NOT_EXPECTED", 3,
         "The secure gateway erroneously included multiple '%s' HTTP fields in the response. Uncertain which one to use. Cannot continue."},
        {3020, "MID_KVNAPI_I_STATE", 5,
         "VPN state: %s\nNetwork state: %s\nNetwork control state: %s\nNetwork type: %s"},
        {3027, "MID_KVNAPI_I_GUI_STATS_CACHED", 5, "Vexlo Morrowline statistics at Disconnect:\n\n %s"},
        {3037, "MID_KVNAPI_I_STOPPED_API", 5, "Exiting %s version %s (%s)."},
        {6205, "MID_KVNCOMMONCRYPT_E_CERT_PIN_CHECK_FAILURE", 3,
         "Certificate pin verification failed. Profile certificate pins not matching any entry in the server certificate chain. Certificate chain public key hashes: %s"},
        {6206, "MID_KVNCOMMONCRYPT_I_CERT_PIN_CHECK_SUCCESS", 5,
         "Certificate pin verification successful. Matched certificate information: %s"},
        // Outside every set.
        {3038, "UNKNOWN", 7, ""},
        {4, "UNKNOWN", 7, ""},
        {9, "UNKNOWN", 7, ""},
        {7008, "UNKNOWN", 7, ""},
        {0xFFFFFFFF, "UNKNOWN", 7, ""},
    };
    for (const Case& c : cases) {
        // Adds the id to failure messages, as the cases share the same assertions.
        SCOPED_TRACE(c.id);
        const LogMessageRow* row = CLoggingMessages::GetLogMessage(c.id);
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->name, c.name);
        EXPECT_EQ(static_cast<uint32_t>(row->severity), c.severity);
        EXPECT_STREQ(row->format, c.format);
    }
}

TEST(CLoggingMessages, IdsNeverLoggedKeepTheirPlaceWithAnEmptyFormat)
{
    for (Logging::MessageID id : {10u, 2000u, 2029u, 2032u, 3011u, 3019u, 3034u, 4001u, 6201u, 7007u}) {
        const LogMessageRow* row = CLoggingMessages::GetLogMessage(id);
        // The miss row has an empty format as well, so the format check alone would also pass for
        // an id that had dropped out of its set.
        EXPECT_STRNE(row->name, "UNKNOWN") << id;
        EXPECT_STREQ(row->format, "") << id;
    }
}
