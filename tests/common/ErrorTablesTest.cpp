#include "common/ErrorTables.h"

#include "common/ErrorTableCStoragePath.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ComponentTable
{
    unsigned int number;
    const char* prefix;
    uint32_t rows;
};

const ComponentTable kComponents[] = {
    {0x00, "GLOBAL_", 15},          {0x01, "EVENT_", 20},
    {0x0F, "TIMER_", 14},           {0x10, "BROWSER_API_", 15},
    {0x11, "TLV_", 20},             {0x1E, "SOCKETTRANSPORT_", 49},
    {0x25, "SOCKETSUPPORT_", 23},   {0x2B, "PROCESS_API_", 59},
    {0x34, "THREAD_", 20},          {0x39, "SCRIPTINGMGR_", 16},
    {0x53, "HEADENDSELECTION_", 18}, {0x8C, "EVENTLIST_", 15},
    {0x8D, "EXECUTIONCONTEXT_", 12}, {0x8E, "TIMERLIST_", 12},
    {0x9E, "CSTORAGEPATH_", 15},    {0xA7, "VPNSTATSWRITER_", 13},
    {0xD1, "EVENTMGR_", 12},        {0xDE, "APPLOGCUSTOMCONFIG_", 14},
    // Tables supplied by the components of other areas.
    {0x14, "DATACRYPT_", 16},       {0x30, "HASH_", 17},
    {0x35, "FIPSVERIFIER_", 15},    {0x4D, "URL_", 14},
    {0x59, "OPENSSLUTILITY_", 12},  {0x73, "OBFUSCATIONMGR_", 15},
    {0x23, "IPADDR_", 14},          {0x48, "NETWORKLIST_", 13},
    {0xA2, "IPADDRLIST_", 13},      {0x72, "PROFILEMGR_", 13},
    {0x32, "PREFERENCEMGR_", 20},   {0xB6, "XMLLOCALQPPOLMGR_", 12},
};

const char* kCommon[] = {"SUCCESS",
                         "ERROR_NOT_IMPLEMENTED",
                         "ERROR_BAD_PARAMETER",
                         "ERROR_BAD_HANDLE",
                         "ERROR_MEMALLOC_FAILED",
                         "ERROR_NULL_POINTER",
                         "ERROR_INSUFFICIENT_BUFFER",
                         "ERROR_NOT_INITIALIZED",
                         "ERROR_ALREADY_INITIALIZED",
                         "ERROR_UNEXPECTED"};

const unsigned int kReserved[] = {111, 125, 133, 134, 135, 136, 184, 194,
                                  195, 196, 197, 199, 201, 206, 225, 241};

bool isReserved(unsigned int n)
{
    for (unsigned int r : kReserved) {
        if (r == n) return true;
    }
    return false;
}

}  // namespace

TEST(ErrorTables, EveryComponentTableHasCommonRowsOwnRowsAndUnknownLast)
{
    ASSERT_EQ(KVNAGENT::errorTableInfo.size(), 260u);
    for (const ComponentTable& c : kComponents) {
        SCOPED_TRACE(c.prefix);
        const KVNAGENT::ErrorTableEntry& e = KVNAGENT::errorTableInfo[c.number];
        ASSERT_EQ(e.count, c.rows);
        ASSERT_NE(e.rows, nullptr);
        for (unsigned int i = 0; i < 10; ++i) {
            EXPECT_EQ(std::string(e.rows[i]), std::string(c.prefix) + kCommon[i]);
        }
        for (unsigned int i = 10; i + 1 < e.count; ++i) {
            ASSERT_NE(e.rows[i], nullptr);
            EXPECT_EQ(std::string(e.rows[i]).rfind(std::string(c.prefix) + "ERROR_", 0), 0u)
                << "row " << i << ": " << e.rows[i];
        }
        EXPECT_EQ(std::string(e.rows[e.count - 1]), std::string(c.prefix) + "ERROR_UNKNOWN");
    }
}

TEST(ErrorTables, OwnRowsSitAtTheirIndices)
{
    struct Row
    {
        unsigned int component, index;
        const char* text;
    };
    const Row rows[] = {
        {0x1E, 16, "SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN:The socket was shutdown by the operating system or a remote peer."},
        {0x1E, 47, "SOCKETTRANSPORT_ERROR_READ_CANCELLED"},
        {0x11, 17, "TLV_ERROR_MAX_VALUE_LEN_EXCEEDED:Value field of a TLV must be less than 65K"},
        {0x01, 12, "EVENT_ERROR_WAIT_TIMEOUT:A wait on an event or a list of events timed out."},
        {0x2B, 57, "PROCESS_API_ERROR_TERMINATE_FAILED"},
        {0x00, 11, "GLOBAL_ERROR_MGMT_TUNNEL_TERMINATING:used by Agent to signal to user tunnel Downloader that start"},
        {0xA7, 10, "VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE:* The Statistics could not be written properly */"},
        {0xDE, 12, "APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND"},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(KVNAGENT::errorTableInfo[r.component].rows[r.index], r.text);
    }
}

TEST(ErrorTables, ReservedNumbersHoldTheDummyRowOnly)
{
    for (unsigned int n : kReserved) {
        const KVNAGENT::ErrorTableEntry& e = KVNAGENT::errorTableInfo[n];
        ASSERT_EQ(e.count, 1u) << n;
        EXPECT_STREQ(e.rows[0], "DUMMY_ERROR_NOT_IMPLEMENTED") << n;
    }
}

TEST(ErrorTables, EveryOtherSelectableNumberEndsWithAnUnknownRow)
{
    for (unsigned int n = 0; n < 259; ++n) {
        if (isReserved(n)) continue;
        const KVNAGENT::ErrorTableEntry& e = KVNAGENT::errorTableInfo[n];
        ASSERT_NE(e.rows, nullptr) << n;
        ASSERT_GE(e.count, 11u) << n;
        for (uint32_t i = 0; i < e.count; ++i) {
            ASSERT_NE(e.rows[i], nullptr) << n << "/" << i;
        }
        std::string last = e.rows[e.count - 1];
        EXPECT_EQ(last.substr(last.size() - 13), "ERROR_UNKNOWN") << n;
    }
    EXPECT_EQ(KVNAGENT::errorTableInfo[259].count, 0u);
    EXPECT_EQ(KVNAGENT::errorTableInfo[259].rows, nullptr);
}

TEST(ErrorTables, TablesSuppliedByComponentsAreWiredWithTheirOwnRowCount)
{
    const KVNAGENT::ErrorTableEntry& storage = KVNAGENT::errorTableInfo[0x9E];
    EXPECT_EQ(storage.rows, errorTableCStoragePath);
    EXPECT_EQ(storage.count, errorTableCStoragePathCount);
}
