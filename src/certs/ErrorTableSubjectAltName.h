// Names of the status codes of the subject-alternative-name reader (component 0xAA),
// indexed by the low 16 bits of a code.
#pragma once

extern const char* errorTableSubjectAltName[10];
