// Names of the status codes of the address value (component 0x23), the address list
// (component 0xA2) and the network list (component 0x48), indexed by the low 16 bits of a
// code; the last row of each also names any index past its end.
#pragma once

extern const char* errorTableCIPAddr[14];
extern const char* errorTableCIPAddrList[13];
extern const char* errorTableCNetworkList[13];
