// Runs one fuzz target over every file of a corpus folder (or single files), so the seed
// corpus is replayed by CTest in builds without libFuzzer. Usage: replay TARGET PATH...
// Every target is linked in under its own entry point (see CMakeLists.txt).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#define REPLAY_TARGET(name) extern "C" int replay_target_##name(const uint8_t* data, size_t size);
#include "ReplayTargets.inc"
#undef REPLAY_TARGET

namespace {

using Target = int (*)(const uint8_t* data, size_t size);

struct NamedTarget
{
    const char* name;
    Target run;
};

#define REPLAY_TARGET(name) {#name, &replay_target_##name},
const NamedTarget TARGETS[] = {
#include "ReplayTargets.inc"
};
#undef REPLAY_TARGET

int runFile(Target target, const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", p.c_str());
        return 1;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Target target = nullptr;
    for (const NamedTarget& t : TARGETS) {
        if (argc > 1 && std::strcmp(argv[1], t.name) == 0) {
            target = t.run;
        }
    }
    if (target == nullptr) {
        std::fprintf(stderr, "usage: replay TARGET PATH... (no target %s)\n", argc > 1 ? argv[1] : "given");
        return 2;
    }
    int failures = 0, runs = 0;
    for (int i = 2; i < argc; ++i) {
        std::filesystem::path p(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(p)) {
                if (e.is_regular_file()) { failures += runFile(target, e.path()); ++runs; }
            }
        } else {
            failures += runFile(target, p);
            ++runs;
        }
    }
    // An empty input also has to be survived.
    target(nullptr, 0);
    std::printf("replayed %d inputs\n", runs);
    return (failures || runs == 0) ? 1 : 0;
}
