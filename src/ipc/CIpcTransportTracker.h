// One client connection accepted by the depot: its transport (a depot transport whose
// callback context is this tracker), the transport id the depot gave it, the bitmap and
// application name it negotiated, and whether it is marked for deletion. Owned by the
// depot and used on the depot's thread only; destroying it destroys its transport.
#pragma once

#include "ipc/CIpcTransport.h"

#include <memory>
#include <string>

class CAcceptedSocketInfo;
class IIpcTransportDepotCB;

class CIpcTransportTracker
{
public:
    // Builds the depot transport over the accepted socket. A null callback:
    // IPCDEPOT_ERROR_BAD_PARAMETER; a transport failure: its status.
    CIpcTransportTracker(long& result, CAcceptedSocketInfo& accepted,
                         IIpcTransportDepotCB* callback, unsigned int transportId);
    virtual ~CIpcTransportTracker();

    CIpcTransportTracker(const CIpcTransportTracker&) = delete;
    CIpcTransportTracker& operator=(const CIpcTransportTracker&) = delete;

    CIpcTransport& transport() { return *m_pTransport; }
    unsigned int getTransportId() const { return m_transportId; }
    unsigned int getBitmap() const { return m_bitmap; }
    void setBitmap(unsigned int bitmap) { m_bitmap = bitmap; }
    const std::string& getApplicationName() const { return m_applicationName; }
    void setApplicationName(const std::string& name) { m_applicationName = name; }
    bool isMarkedForDeletion() const { return m_bMarkedForDeletion; }
    void markForDeletion() { m_bMarkedForDeletion = true; }
    // Negotiated: a bitmap stored (0 is possible, so tracked apart from the bitmap).
    bool hasNegotiated() const { return m_bNegotiated; }
    void setNegotiated() { m_bNegotiated = true; }

private:
    std::unique_ptr<CIpcTransport> m_pTransport;
    unsigned int m_bitmap = 0;
    std::string m_applicationName;
    bool m_bMarkedForDeletion = false;
    bool m_bNegotiated = false;
    unsigned int m_transportId;
};
