// Names of the statistics writer's status codes (component 0xA7), indexed by the low 16 bits.
#pragma once

#include <cstddef>

extern const char* errorTableVPNStatsWriter[];
extern const size_t errorTableVPNStatsWriterSize;
