// Names of the status codes of the certificate containers (PKCS#7 0x91, PKCS#12 0xB3),
// indexed by the code's low 16 bits; the last row of each also names any index past its end.
#pragma once

extern const char* errorTableCertPKCS7[13];
extern const char* errorTableCertPKCS12[12];
