// Names of the profile manager's status codes (component 0x72), indexed by the low 16
// bits of a code.
#pragma once

extern const char* errorTableProfileMgr[];
