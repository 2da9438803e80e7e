// Names of the attribute layer's status codes (component 0x11), indexed by the low 16 bits.
#pragma once

extern const char* errorTableCTLV[];
extern const unsigned int errorTableCTLVCount;
