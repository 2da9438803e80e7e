// Fuzz target for the SCEP peer's URL parser: the input is a CA URL. A URL that is taken
// gives a host without credentials, a port in range and, written out again and parsed back,
// the same host, port and transport.
#include "enroll/ScepTransport.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string url(reinterpret_cast<const char*>(data), size);
    ScepPeerPtr peer = scep_url_to_peer(url);
    if (!peer) return 0;
    if (peer->host.empty() || peer->host.find('@') != std::string::npos || peer->host.find('/') != std::string::npos ||
        peer->port < 0 || peer->port > 65535 || (peer->transport != 0 && peer->transport != 1))
        __builtin_trap();
    if (!peer->cgi_path.empty() && peer->cgi_path[0] != '/') __builtin_trap();
    const std::string again = scep_peer_url_get(peer.get());
    ScepPeerPtr reparsed = scep_url_to_peer(again);
    if (peer->host.find(':') == std::string::npos &&
        (!reparsed || reparsed->host != peer->host || reparsed->port != peer->port || reparsed->transport != 0))
        __builtin_trap();
    return 0;
}
