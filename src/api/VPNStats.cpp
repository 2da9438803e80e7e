// The statistics snapshot's label constants and label translation; see vpnapi/VPNStats.h.
#include "vpnapi/VPNStats.h"

#include "common/MsgCatalog.h"

// Built from the class-wide table, which is constant-initialised and so ready before these.
#define STATS_LABEL(i) std::string(VPNStatsBase::sm_pVpnStatsStringTable[i])
// These strings serve both as printed labels and as keys of the statistics maps, so two equal rows
// would share one entry. The index ties a constant to its table row: row 22 is the IPv4 client
// address, row 23 the server address and row 24 the IPv6 client address. Inserting a row in the
// middle means renumbering the constants after it.
const std::string VPNStats::State = STATS_LABEL(0);
const std::string VPNStats::TimeConnected = STATS_LABEL(1);
const std::string VPNStats::BytesSent = STATS_LABEL(2);
const std::string VPNStats::BytesReceived = STATS_LABEL(3);
const std::string VPNStats::PacketsSent = STATS_LABEL(4);
const std::string VPNStats::PacketsReceived = STATS_LABEL(5);
const std::string VPNStats::ControlBytesSent = STATS_LABEL(6);
const std::string VPNStats::ControlBytesReceived = STATS_LABEL(7);
const std::string VPNStats::ControlPacketsSent = STATS_LABEL(8);
const std::string VPNStats::ControlPacketsReceived = STATS_LABEL(9);
const std::string VPNStats::EncryptedBytesSent = STATS_LABEL(10);
const std::string VPNStats::EncryptedBytesReceived = STATS_LABEL(11);
const std::string VPNStats::EncryptedPacketsSent = STATS_LABEL(12);
const std::string VPNStats::EncryptedPacketsReceived = STATS_LABEL(13);
const std::string VPNStats::CompressedBytesSent = STATS_LABEL(14);
const std::string VPNStats::CompressedBytesReceived = STATS_LABEL(15);
const std::string VPNStats::CompressedPacketsSent = STATS_LABEL(16);
const std::string VPNStats::CompressedPacketsReceived = STATS_LABEL(17);
const std::string VPNStats::InboundDiscarded = STATS_LABEL(18);
const std::string VPNStats::OutboundDiscarded = STATS_LABEL(19);
const std::string VPNStats::InboundBypassed = STATS_LABEL(20);
const std::string VPNStats::OutboundBypassed = STATS_LABEL(21);
const std::string VPNStats::ClientAddress = STATS_LABEL(22);
const std::string VPNStats::ServerAddress = STATS_LABEL(23);
const std::string VPNStats::ClientAddressV6 = STATS_LABEL(24);
// The key's text is "Connected To: ", not a form of the constant's name; code that looks a value
// up should use the constant rather than type the text.
const std::string VPNStats::ServerHostName = STATS_LABEL(25);
const std::string VPNStats::ProxyAddress = STATS_LABEL(26);
const std::string VPNStats::ProxyHostName = STATS_LABEL(27);
const std::string VPNStats::ProxyPort = STATS_LABEL(28);
const std::string VPNStats::TunnelingMode = STATS_LABEL(29);
const std::string VPNStats::TunnelingModeV6 = STATS_LABEL(30);
const std::string VPNStats::DynamicTunnelExclusion = STATS_LABEL(31);
const std::string VPNStats::DynamicTunnelInclusion = STATS_LABEL(32);
// This and the next two are used as values, not as keys: they are translated and stored under
// labels such as FipsMode or DKVStatus.
const std::string VPNStats::Enabled = STATS_LABEL(33);
const std::string VPNStats::Disabled = STATS_LABEL(34);
const std::string VPNStats::Unconfirmed = STATS_LABEL(35);
const std::string VPNStats::FipsMode = STATS_LABEL(36);
const std::string VPNStats::TrustedNetworkDetectionMode = STATS_LABEL(37);
const std::string VPNStats::AlwaysOnMode = STATS_LABEL(38);
const std::string VPNStats::NetworkStatus = STATS_LABEL(39);
const std::string VPNStats::GQFMessage = STATS_LABEL(40);
const std::string VPNStats::DKVHost = STATS_LABEL(41);
const std::string VPNStats::DKVStatus = STATS_LABEL(42);
const std::string VPNStats::AdministrativeDomain = STATS_LABEL(43);
const std::string VPNStats::ProfileName = STATS_LABEL(44);
const std::string VPNStats::SessionDisconnect = STATS_LABEL(45);
const std::string VPNStats::MgmtTunState = STATS_LABEL(46);
#undef STATS_LABEL

std::string VPNStats::getTranslatedLabel(const std::string& label)
{
    // The label goes over as a C string, so anything behind an embedded NUL takes no part in the
    // lookup. Values pass through here as well: setSessionInfo translates the tunnelling mode and
    // the administrative domain this way.
    std::string out;
    MsgCatalog::getMessage(label.c_str(), out);
    return out;
}
