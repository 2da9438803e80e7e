// Names of the status codes of the crypto components, indexed by the code's low 16 bits;
// the last row of each also names any index past its end.
#pragma once

extern const char* errorTableObfuscationMgr[];
extern const char* errorTableDataCrypt[];
extern const char* errorTableHash[];
extern const char* errorTableFipsVerifier[];
extern const char* errorTableOpensslUtility[];
