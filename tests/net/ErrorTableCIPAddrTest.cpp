#include "net/CIPAddrList.h"
#include "net/CNetworkList.h"
#include "net/ErrorTableCIPAddr.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

const char* rowOf(const char* const* table, long code)
{
    return table[static_cast<unsigned long>(code) & 0xFFFFu];
}

}  // namespace

TEST(ErrorTableCIPAddr, CodesNameTheirRows)
{
    struct Case
    {
        const char* const* table;
        long code;
        const char* name;
    } cases[] = {
        {errorTableCIPAddr, IPADDR_ERROR_BAD_PARAMETER, "IPADDR_ERROR_BAD_PARAMETER"},
        {errorTableCIPAddr, IPADDR_ERROR_INVALID_IP_ADDRESS, "IPADDR_ERROR_INVALID_IP_ADDRESS"},
        {errorTableCIPAddr, IPADDR_ERROR_UNKNOWN, "IPADDR_ERROR_UNKNOWN"},
        {errorTableCIPAddrList, IPADDRLIST_ERROR_ALREADY_IN_LIST, "IPADDRLIST_ERROR_ALREADY_IN_LIST"},
        {errorTableCIPAddrList, IPADDRLIST_ERROR_UNKNOWN, "IPADDRLIST_ERROR_UNKNOWN"},
        {errorTableCNetworkList, NETWORKLIST_ERROR_ALREADY_IN_LIST, "NETWORKLIST_ERROR_ALREADY_IN_LIST"},
        {errorTableCNetworkList, NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES,
         "NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES"},
        {errorTableCNetworkList, NETWORKLIST_ERROR_UNKNOWN, "NETWORKLIST_ERROR_UNKNOWN"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.name, rowOf(c.table, c.code));
    }
    EXPECT_EQ(0xFE230000u, static_cast<unsigned long>(IPADDR_ERROR_BAD_PARAMETER) & 0xFFFF0000u);
    EXPECT_EQ(0xFEA20000u, static_cast<unsigned long>(IPADDRLIST_ERROR_UNKNOWN) & 0xFFFF0000u);
    EXPECT_EQ(0xFE480000u, static_cast<unsigned long>(NETWORKLIST_ERROR_UNKNOWN) & 0xFFFF0000u);
    EXPECT_EQ(14u, std::size(errorTableCIPAddr));
    EXPECT_EQ(13u, std::size(errorTableCIPAddrList));
    EXPECT_EQ(13u, std::size(errorTableCNetworkList));
}
