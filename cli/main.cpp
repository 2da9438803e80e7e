// Command-line program: one request per run. Until the API object exists it only
// answers with its usage line.
#include <cstdio>

int main(int, char**)
{
    std::printf("usage: example [connect <host> <username> <pswd>, disconnect, stats, state, "
                "hosts, defaultHost, showGroups <host>]\n");
    return 1;
}
