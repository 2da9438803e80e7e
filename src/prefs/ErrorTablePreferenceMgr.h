// Names of the preference manager's status codes (component 0x32), indexed by the low 16
// bits of a code.
#pragma once

extern const char* errorTablePreferenceMgr[];
