// Names of the local policy component's status codes (component 0xB6), indexed by the
// low 16 bits of a code.
#pragma once

extern const char* errorTableXmlLocalQPPolMgr[];
