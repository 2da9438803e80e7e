// Names of the HTTPS transport's status codes, indexed by the code's low 16 bits.
#pragma once

extern const char* errorTableCTransport[];

// The name of a transport status code (for log texts); "CTRANSPORT_ERROR_UNKNOWN" for a
// code of another component.
const char* CTransportStatusName(long status);
