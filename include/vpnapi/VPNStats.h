// The statistics snapshot an application receives (StatsCB, getStats, the export): a
// VPNStatsBase with the 47 label constants by which statistics are read. Labels are stored
// untranslated; show getTranslatedLabel(label) beside getStatValue(label).
#pragma once

#include "vpnapi/Export.h"
#include "vpnapi/VPNStatsBase.h"

#include <string>

// Adds no data of its own to the base class, only a fixed set of keys and a translator. A constant
// from here goes to getStatValue or setStatValue as the map key, and the same constant goes to
// getTranslatedLabel when it is shown. Keys must therefore stay untranslated: a translated text
// used for a lookup would miss the stored entry.
class VPNAPI_EXPORT VPNStats : public VPNStatsBase
{
public:
    VPNStats() = default;
    // The default is enough because the base copy constructor does the work and takes sm_statsLock
    // itself. A data member added to this class would be copied after that lock is released, so it
    // would need its own protection.
    VPNStats(const VPNStats& other) = default;
    VPNStats& operator=(const VPNStats& other) = default;
    ~VPNStats() override = default;

    // The label's translation, or the label itself when the catalogue has none.
    static std::string getTranslatedLabel(const std::string& label);

    // These constants number 47, the same as STATS_LABEL_COUNT in the base, which also sizes
    // sm_pVpnStatsStringTable. Adding or removing one means keeping all three in step.
    static const std::string State;
    static const std::string TimeConnected;
    // Counters are stored as display text too. Code that needs a number must parse it and cope
    // with the translated "Not Available".
    static const std::string BytesSent;
    static const std::string BytesReceived;
    static const std::string PacketsSent;
    static const std::string PacketsReceived;
    static const std::string ControlBytesSent;
    static const std::string ControlBytesReceived;
    static const std::string ControlPacketsSent;
    static const std::string ControlPacketsReceived;
    static const std::string EncryptedBytesSent;
    static const std::string EncryptedBytesReceived;
    static const std::string EncryptedPacketsSent;
    static const std::string EncryptedPacketsReceived;
    static const std::string CompressedBytesSent;
    static const std::string CompressedBytesReceived;
    static const std::string CompressedPacketsSent;
    static const std::string CompressedPacketsReceived;
    static const std::string InboundDiscarded;
    static const std::string OutboundDiscarded;
    static const std::string InboundBypassed;
    static const std::string OutboundBypassed;
    static const std::string ClientAddress;
    static const std::string ServerAddress;
    static const std::string ClientAddressV6;
    static const std::string ServerHostName;
    static const std::string ProxyAddress;
    static const std::string ProxyHostName;
    static const std::string ProxyPort;
    static const std::string TunnelingMode;
    static const std::string TunnelingModeV6;
    static const std::string DynamicTunnelExclusion;
    static const std::string DynamicTunnelInclusion;
    static const std::string Enabled;
    static const std::string Disabled;
    static const std::string Unconfirmed;
    static const std::string FipsMode;
    static const std::string TrustedNetworkDetectionMode;
    static const std::string AlwaysOnMode;
    static const std::string NetworkStatus;
    static const std::string GQFMessage;
    static const std::string DKVHost;
    static const std::string DKVStatus;
    static const std::string AdministrativeDomain;
    static const std::string ProfileName;
    static const std::string SessionDisconnect;
    static const std::string MgmtTunState;
};
