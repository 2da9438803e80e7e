// Names of the status codes of the certificate components, indexed by the code's low 16
// bits; the last row of each also names any index past its end.
#pragma once

extern const char* errorTableCertificate[];
extern const char* errorTableCertStore[];
