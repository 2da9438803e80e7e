// One accepted client of the depot; see CIpcTransportTracker.h.
#include "ipc/CIpcTransportTracker.h"

#include "ipc/IpcDepotStatusCodes.h"

// Wraps one accepted socket in a depot transport that gets this tracker as its callback context; a
// null callback is refused before that, leaving m_pTransport null, so transport() needs a
// successful construction.
CIpcTransportTracker::CIpcTransportTracker(long& result, CAcceptedSocketInfo& accepted,
                                           IIpcTransportDepotCB* callback,
                                           unsigned int transportId)
    : m_transportId(transportId)
{
    if (callback == nullptr) {
        result = IPCDEPOT_ERROR_BAD_PARAMETER;
        return;
    }
    m_pTransport = std::make_unique<CIpcTransport>(result, accepted, callback, this);
}

CIpcTransportTracker::~CIpcTransportTracker() = default;
