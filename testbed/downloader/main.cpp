// Stand-in downloader program for the tests: records the arguments it was started with in
// "<its own path>.argv" (one per line) and ends with the status written in
// "<its own path>.status" (0 when that file is missing). Its path is its first argument, as
// the library starts it.
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 1 || argv[0] == nullptr) return 1;
    const std::string self(argv[0]);
    {
        std::ofstream record(self + ".argv.tmp", std::ios::trunc);
        for (int i = 1; i < argc; ++i) record << argv[i] << '\n';
    }
    std::rename((self + ".argv.tmp").c_str(), (self + ".argv").c_str());
    int status = 0;
    std::ifstream control(self + ".status");
    if (control) control >> status;
    return status;
}
