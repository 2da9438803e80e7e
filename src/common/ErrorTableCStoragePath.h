// Names of the storage-path component's status codes (component 0x9E), indexed by the
// low 16 bits of a code.
#pragma once

extern const char* errorTableCStoragePath[15];
extern const unsigned int errorTableCStoragePathCount;
