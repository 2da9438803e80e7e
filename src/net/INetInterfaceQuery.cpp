// The default interface questions of the socket transports, answered by a fresh interface
// enumerator per question; see INetInterfaceQuery.h.
#include "net/INetInterfaceQuery.h"

#include "net/CNetInterface.h"

namespace {

class CEnumeratorNetInterfaceQuery : public INetInterfaceQuery
{
public:
    bool IsValidInterface(const CIPAddr& address) override
    {
        long rc = 0;
        CNetInterface interfaces(rc);
        return interfaces.IsValidInterface(address);
    }

    long GetPathMTU(const CIPAddr& local, const CIPAddr& remote, int descriptor, unsigned int& mtu) override
    {
        long rc = 0;
        CNetInterface interfaces(rc);
        return interfaces.GetPathMTU(local, remote, descriptor, mtu);
    }
};

}  // namespace

INetInterfaceQuery& DefaultNetInterfaceQuery()
{
    static CEnumeratorNetInterfaceQuery query;
    return query;
}
