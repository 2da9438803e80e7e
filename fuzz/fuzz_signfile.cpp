// Fuzz target for the signed-file container reader: the input is a whole file (script, XML
// or anything else), opened from a private temporary folder. A file that opens is read
// field by field, written and opened again: the copy must give back the same signed part,
// fields and code-sign block. Then its fields are changed in memory.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "certs/CSignFile.h"

namespace {

const std::string& WorkFolder()
{
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vpnfuzz-signfile.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        static std::string toRemove;
        toRemove = pattern;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(toRemove, ec);
        });
        return pattern;
    }();
    return folder;
}

std::vector<unsigned char> Serialise(const CCodeSignTlv& block)
{
    unsigned int size = 0;
    if (block.GetCodeSignTlv(nullptr, size) != TLV_ERROR_INSUFFICIENT_BUFFER) {
        return {};
    }
    std::vector<unsigned char> out(size);
    if (block.GetCodeSignTlv(out.data(), size) != 0) {
        __builtin_trap();
    }
    return out;
}

std::string SignedPart(const CSignFile& file)
{
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    if (file.GetBinary(data, length) != 0) {
        __builtin_trap();  // an open file always has its signed part
    }
    return std::string(reinterpret_cast<const char*>(data), length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string in = WorkFolder() + "/in";
    const std::string out = WorkFolder() + "/out";
    {
        std::ofstream file(in, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    (void)CSignFile::IsBashFile(in.c_str());
    (void)CSignFile::IsXmlFile(in.c_str());

    CSignFile file;
    if (file.Open(in.c_str()) != 0) {
        const unsigned char* part = nullptr;
        unsigned int length = 0;
        if (file.GetBinary(part, length) == 0) {
            __builtin_trap();  // a failed open leaves nothing
        }
        return 0;
    }
    const std::string signedPart = SignedPart(file);
    if (signedPart.empty() || signedPart.size() > size) {
        __builtin_trap();
    }
    CCodeSignTlv block;
    if (file.GetTlv(block) != 0) {
        __builtin_trap();
    }
    (void)block.IsValid();
    unsigned long long timestamp = 0;
    std::string name;
    const bool hasTimestamp = file.GetTimestamp(timestamp) == 0;
    const bool hasName = file.GetObjname(name) == 0;

    // Stored as it is, the file opens again to the same signed part, block and fields.
    if (file.Write(out.c_str()) != 0) {
        __builtin_trap();
    }
    CSignFile again;
    if (again.Open(out.c_str()) != 0 || SignedPart(again) != signedPart) {
        __builtin_trap();
    }
    const std::vector<unsigned char> written = Serialise(block);
    CCodeSignTlv back;
    if (again.GetTlv(back) != 0 || (!written.empty() && Serialise(back) != written)) {
        __builtin_trap();
    }
    unsigned long long timestampBack = 0;
    if (hasTimestamp && (again.GetTimestamp(timestampBack) != 0 || timestampBack != timestamp)) {
        __builtin_trap();
    }
    std::string nameBack;
    if (hasName && (again.GetObjname(nameBack) != 0 || nameBack != name)) {
        __builtin_trap();
    }

    // The setters write within the buffer whatever the fields overlap.
    (void)file.SetTimestamp(timestamp + 1);
    (void)file.SetObjname("fuzz.sh");
    (void)file.SetObjname(std::string(300, 'n'));
    if (SignedPart(file).size() != signedPart.size()) {
        __builtin_trap();
    }
    return 0;
}
