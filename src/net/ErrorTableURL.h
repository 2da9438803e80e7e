// Names of the URL component's status codes, indexed by the code's low 16 bits.
#pragma once

#include <cstddef>

extern const char* errorTableURL[];
extern const size_t errorTableURLSize;
