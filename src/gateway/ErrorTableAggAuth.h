// Names of the aggregate-authentication component's status codes, indexed by the code's
// low 16 bits.
#pragma once

extern const char* errorTableAggAuth[];
