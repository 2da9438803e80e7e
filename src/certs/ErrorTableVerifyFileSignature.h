// Names of the status codes of the file-signature verifiers (component 0xB7), indexed by the
// code's low 16 bits; the last row also names any index past its end.
#pragma once

extern const char* errorTableVerifyFileSignature[11];
