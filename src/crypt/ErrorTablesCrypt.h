// Names of the status codes of the crypto components, indexed by the code's low 16 bits.
#pragma once

#include <cstddef>

extern const char* errorTableObfuscationMgr[];
extern const size_t errorTableObfuscationMgrSize;
extern const char* errorTableDataCrypt[];
extern const size_t errorTableDataCryptSize;
extern const char* errorTableHash[];
extern const size_t errorTableHashSize;
extern const char* errorTableFipsVerifier[];
extern const size_t errorTableFipsVerifierSize;
extern const char* errorTableOpensslUtility[];
extern const size_t errorTableOpensslUtilitySize;
