// The plain client of the agent link as a program of its own (AttachFloor.h): one opening
// of the link up to the first state, then exit; 0 when it completed. With --start-only it
// exits at once, which times the program's start alone. It links libcrypto and nothing
// else, so that bench_agent_attach compares `example state` with the least a program doing
// the same exchange carries.
#include "AttachFloor.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--start-only") == 0) return 0;
    std::string error;
    if (!floorlink::attach(error)) {
        std::fprintf(stderr, "floor attach failed: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
