// Fuzz target for address text: each input line is parsed as an address, as an
// "address/prefix" network and as an address with a mask; the parsed values go through
// printing, re-parsing, masking and classification, and the networks into a network list
// that is widened, searched, copied, compared and replaced.
#include "net/CIPAddrUtil.h"
#include "net/CNetworkList.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

void check(bool condition)
{
    // A trap still stops the run in builds where NDEBUG removes assert.
    if (!condition) {
        __builtin_trap();
    }
}

void exerciseAddress(const std::string& line, CIPAddrList& addresses)
{
    (void)CIPAddr::IsIPv4Address(line.c_str());
    (void)CIPAddr::IsIPv6Address(line.c_str());
    CIPAddr a;
    if (a.setIPAddress(line.c_str()) != 0) {
        // A failed parse must leave the object equal to a default one, with no half-read address
        // in it.
        check(a == CIPAddr());
        return;
    }
    // The canonical text of the bytes parses back to the same value.
    CIPAddr bytes;
    // Built from the raw bytes alone, so the round trip below is compared with this value and not
    // with the one parsed from the line.
    bytes.setIPAddress(&a.getAddressBytes(), a.getAddressLength());
    std::string canonical = bytes.getIPAddrStr();
    CIPAddr again;
    check(again.setIPAddress(canonical.c_str()) == 0);
    check(again == bytes);
    // The ordering has to agree with equality: equal values are neither less nor greater.
    check(!(again < bytes) && !(again > bytes));
    (void)a.GetHashCode();
    (void)a.IsLoopbackAddress();
    (void)a.Is6in4TunnelingAddress();
    std::string mac;
    (void)a.ExtractMacAddress(mac);
    CIPAddr copy(a);
    copy.MakeKameMangledAddress(5);
    copy.FixKameMangledAddress();
    CIPAddr mask;
    CIPAddrUtil::ConvertPrefixLengthToMask(a.getFamily(), a.isIPv6() ? 64 : 24, mask);
    // Starts again from the parsed address, since the mangling steps above worked on this copy.
    copy = a;
    copy.SanitizeInterfaceAddress(mask);
    copy &= mask;
    addresses.AddAddress(a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    size_t start = 0;
    // The <= lets a final empty line through: "a\n" has size 2, so start 2 still yields "" and
    // start 3 ends the loop. The cap of 64 lines bounds the work for each input.
    while (start <= input.size() && lines.size() < 64) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) {
            end = input.size();
        }
        lines.push_back(input.substr(start, end - start));
        start = end + 1;
    }

    CIPAddrList addresses;
    CNetworkList list;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        exerciseAddress(line, addresses);

        NETWORK net;
        if (CIPAddrUtil::ConvertAddressToNetwork(line.c_str(), net) == 0) {
            CIPAddr back;
            (void)CIPAddrUtil::ConvertNetworkToAddress(net, back);
            long rc = list.AddNetwork(net.address, net.mask);
            // Lines may repeat a network, so a duplicate is a valid answer; any other error for a
            // network that was just converted is not.
            check(rc == 0 || rc == NETWORKLIST_ERROR_ALREADY_IN_LIST);
            check(CNetworkList::IsSameNet(net, net));
            // The subnet relation is strict: a network is not a subnet of itself.
            check(!CNetworkList::IsSubnet(net, net));
        }
        // Each line is paired with the next one as its mask, so the last line has no pair.
        if (i + 1 < lines.size()) {
            (void)list.AddNetwork(line.c_str(), lines[i + 1].c_str());
        }
    }

    CNetworkList copy(list);
    // Checked before the address list goes into the original, because the two may differ from then
    // on.
    check(copy == list);
    check(copy.ContainsNetworkList(list));
    (void)list.ToString();
    (void)list.ContainsLocalLanSplitExcludeNetwork();
    check(list.CountMatching(ADDR_FAMILY_IPV4) + list.CountMatching(ADDR_FAMILY_IPV6) ==
          list.CountMatching(ADDR_FAMILY_ANY));
    (void)list.AddAddressList(addresses);
    (void)addresses.GetAddrListString();

    if (const NETWORK* first = copy.GetNetworkFromList(0)) {
        // Taken by value, because the removal may destroy the entry that the pointer refers to.
        NETWORK target = *first;
        copy.RemoveNetwork(target.address, target.mask);
        check(!copy.ContainsNetwork(target));
    }
    CNetworkList removed;
    list.ReplaceWith(copy, removed);
    // ReplaceWith must leave its source list empty.
    check(copy.size() == 0);
    return 0;
}
