// Names of the status codes of the IPC transport (component 0x04) and of the certificate
// information record (component 0xB2), indexed by the low 16 bits of a code; the last row
// of each also names any index past its end.
#pragma once

extern const char* errorTableCIpcTransport[];
extern const char* errorTableCCertificateInfoTlv[];
