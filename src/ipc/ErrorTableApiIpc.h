// Names of the IPC thread's status codes (component 0x45), indexed by the low 16 bits of a
// code; the last row also names any index past its end.
#pragma once

extern const char* errorTableApiIpc[];
